// Images and plug-in folders whose names the ANSI code page cannot hold: the plug-ins are
// shown the name with "?" for what is missing and handed the file from memory; a plug-in
// that only reads by name does not decode them, and the next one is tried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/decoded_image.h"
#include "common/text_codec.h"
#include "plugin/plugin_decoder.h"
#include "test_folder.h"

namespace {

class UnicodeNamesTest : public testing::Test {
 protected:
  ~UnicodeNamesTest() override { FreeDecodedImage(&header_, &pixels_); }

  int Decode(const std::wstring& folder, const std::wstring& image) {
    FreeDecodedImage(&header_, &pixels_);
    reason_ = DecodeFailure::None;
    return DecodeWithPlugins(folder.c_str(), image.c_str(), &header_, &pixels_, nullptr, 0, &reason_);
  }

  std::string Log() const { return ReadWholeFile(log_); }

  TempFolder temp_;
  std::string log_ = temp_.PathOf("calls.log");
  ScopedEnvironment logVariable_{"PELMORA_SPY_LOG", log_.c_str()};
  std::string images_ = temp_.MakeFolder("images");
  std::wstring spi_ = temp_.MakeFolderWide(L"spi");
  HLOCAL header_ = nullptr;
  HLOCAL pixels_ = nullptr;
  DecodeFailure reason_ = DecodeFailure::None;
};

// name_only.spi comes first and is offered every image; the spy after it decodes them.
TEST_F(UnicodeNamesTest, NamesOutsideTheCodePageAreHandedOverFromMemory) {
  ASSERT_EQ(GetACP(), 932u) << "the table needs code page 932";
  AddPlugin("name_only", L"a_name_only.spi", spi_);
  AddPlugin("spy", L"b_spy.spi", spi_);
  const std::wstring deep = L"images\\" + std::wstring(90, L'写') + L"\\";
  temp_.MakeFolderWide(deep);
  std::string deepName;
  for (int i = 0; i < 90; ++i) deepName += "写";
  struct Case {
    const char* name;
    std::wstring file;  // in the test's folder
    size_t bytes;
    std::string shown;  // the name IsSupported is shown; empty: "?" for the name, then ".tst"
  } cases[] = {
      {"Korean", L"images\\사진.tst", 10, images_ + "??.tst"},
      {"simplified Chinese", L"images\\这门.tst", 5000, images_ + "??.tst"},
      {"accented Latin: a best fit is no fit", L"images\\caf\u00e9.tst", 4096, images_ + "caf?.tst"},
      {"an emoji", L"images\\\U0001F600.tst", 1, ""},
      {"an empty file", L"images\\빈.tst", 0, images_ + "?.tst"},
      {"Japanese, over 259 bytes in CP932: the file name is shown", deep + std::wstring(90, L'写') + L".tst", 300,
       deepName + ".tst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = PatternBytes(c.bytes);
    std::wstring path = temp_.WriteWide(c.file, bytes);
    ASSERT_LT(path.size(), static_cast<size_t>(MAX_PATH));
    DeleteFileA(log_.c_str());

    ASSERT_EQ(Decode(spi_, path), 1) << static_cast<int>(reason_);
    std::string log = Log();
    std::vector<std::string> probes = LogLines(log, "IsSupported");
    std::vector<std::string> pictures = LogLines(log, "GetPicture");
    ASSERT_EQ(probes.size(), 2u) << log;
    ASSERT_EQ(pictures.size(), 2u) << log;
    EXPECT_EQ(pictures[0], "a_name_only.spi GetPicture flag=1") << "offered from memory, and refused";
    for (const std::string& probe : probes) {
      std::string shown = LogValue(probe, "name");
      if (c.shown.empty()) {
        EXPECT_EQ(shown.substr(0, images_.size()), images_);
        EXPECT_EQ(shown.find_first_not_of('?', images_.size()), shown.size() - 4) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 4), ".tst");
      } else {
        EXPECT_EQ(shown, c.shown);
      }
    }
    std::string head = bytes.substr(0, 4096);
    head.resize(4096, '\0');
    EXPECT_TRUE(LogValue(probes[1], "bytes") == Hex(head)) << "the head, zero past the end of the file";
    EXPECT_EQ(LogValue(pictures[1], "buffer"), LogValue(probes[1], "head")) << "one buffer for both calls";
    EXPECT_EQ(LogValue(pictures[1], "flag"), "1");
    EXPECT_EQ(LogValue(pictures[1], "length"), std::to_string(c.bytes));
    EXPECT_TRUE(LogValue(pictures[1], "bytes") == Hex(bytes)) << "the whole file";
    // The spy's 1x1 picture holds the first three bytes.
    const BYTE* pixel = static_cast<const BYTE*>(LocalLock(pixels_));
    ASSERT_NE(pixel, nullptr);
    if (c.bytes >= 3) {
      EXPECT_EQ(pixel[2], static_cast<BYTE>(bytes[0]));
      EXPECT_EQ(pixel[0], static_cast<BYTE>(bytes[2]));
    }
    LocalUnlock(pixels_);
    FreeDecodedImage(&header_, &pixels_);
    EXPECT_TRUE(DeleteFileW(path.c_str())) << "the file is let go of";
  }
}

// An image with an exact ANSI name is offered as it always was: by that name, with the
// whole file in memory.
TEST_F(UnicodeNamesTest, NameThatFitsTheCodePageIsShownAsItIs) {
  ASSERT_EQ(GetACP(), 932u) << "the case needs code page 932";
  AddPlugin("name_only", L"a_name_only.spi", spi_);
  AddPlugin("good", L"b_good.spi", spi_);
  std::wstring path = temp_.WriteWide(L"images\\写真.tst", TestImage(3, 2, 7, 6000));
  ASSERT_EQ(Decode(spi_, path), 1);
  std::vector<std::string> probes = LogLines(Log(), "IsSupported");
  ASSERT_EQ(probes.size(), 1u) << Log();
  EXPECT_EQ(LogValue(probes[0], "name"), images_ + "写真.tst");
  EXPECT_NE(Log().find("a_name_only.spi GetPicture flag=1"), std::string::npos) << Log();
  EXPECT_NE(Log().find("b_good.spi GetPicture flag=1"), std::string::npos) << Log();
}

TEST_F(UnicodeNamesTest, NoPluginThatTakesMemoryMeansNotSupported) {
  AddPlugin("name_only", L"name_only.spi", spi_);
  for (const wchar_t* file : {L"images\\사진.tst", L"images\\photo.tst"}) {
    SCOPED_TRACE(Utf8FromWide(file));
    std::wstring path = temp_.WriteWide(file, TestImage(2, 2, 1));
    EXPECT_EQ(Decode(spi_, path), 0);
    EXPECT_EQ(reason_, DecodeFailure::NotSupported);
    EXPECT_EQ(header_, nullptr);
    EXPECT_TRUE(DeleteFileW(path.c_str())) << "the file is let go of";
  }
}

TEST_F(UnicodeNamesTest, ImageThatCannotBeRead) {
  AddPlugin("good", L"good.spi", spi_);
  std::wstring held = temp_.WriteWide(L"images\\잠김.tst", TestImage(1, 1, 0));
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::wstring images = WideFromAnsi(images_);
  struct Case { const char* name; std::wstring image; DecodeFailure reason; } cases[] = {
      {"missing", images + L"없음.tst", DecodeFailure::CannotReadImage},
      {"held open with no sharing", held, DecodeFailure::CannotReadImage},
      {"a folder", temp_.MakeFolderWide(L"images\\폴더.tst"), DecodeFailure::CannotReadImage},
      {"260 units", images + std::wstring(MAX_PATH - images.size(), L'사'), DecodeFailure::PathTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(spi_, c.image), 0);
    EXPECT_EQ(reason_, c.reason);
  }
  CloseHandle(holder);
}

// The plug-in folder is listed and its plug-ins loaded by their UTF-16 names; the loader
// still finds a plug-in's own DLLs beside them.
TEST_F(UnicodeNamesTest, PluginFolderOutsideTheCodePage) {
  std::wstring outer = temp_.MakeFolderWide(L"spi\\플러그인 \U0001F600 caf\u00e9");
  std::wstring folder = temp_.MakeFolderWide(L"spi\\플러그인 \U0001F600 caf\u00e9\\这门");
  AddPlugin("needs_helper", L"needs_helper.spi", folder);
  AddPlugin("pelmora_test_helper.dll", L"pelmora_test_helper.dll", folder);
  std::wstring image = temp_.WriteWide(L"images\\a.tst", TestImage(1, 2, 4));
  EXPECT_EQ(Decode(folder, image), 1) << static_cast<int>(reason_);
  // Without its trailing backslash, and relative to the current folder.
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(outer.c_str()));
  const wchar_t* relative = L"这门";  // not inside the check, whose text is compiled to CP932
  EXPECT_EQ(Decode(relative, image), 1) << static_cast<int>(reason_);
  SetCurrentDirectoryW(saved);
}

}  // namespace
