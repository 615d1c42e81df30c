#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/decoded_image.h"
#include "common/text_codec.h"
#include "plugin/plugin_decoder.h"
#include "test_folder.h"

namespace {

class DecodeTest : public testing::Test {
 protected:
  ~DecodeTest() override { FreeDecodedImage(&header_, &pixels_); }

  // The old blocks and reason are cleared first, so no expectation can be met by an earlier call's
  // result. A null folder is passed on as null and stays distinct from an empty one; both wide
  // strings live until the call returns.
  int Decode(const char* folder, const std::string& image, ProgressCallback progress = nullptr, LONG user = 0) {
    FreeDecodedImage(&header_, &pixels_);
    reason_ = DecodeFailure::None;
    std::wstring wideFolder = folder ? WideFromAnsi(folder) : std::wstring();
    return DecodeWithPlugins(folder ? wideFolder.c_str() : nullptr, WideFromAnsi(image).c_str(), &header_,
                             &pixels_, progress, user, &reason_);
  }
  int Decode(const std::string& folder, const std::string& image) { return Decode(folder.c_str(), image); }

  std::string Log() const { return ReadWholeFile(log_); }
  void ClearLog() const { DeleteFileA(log_.c_str()); }

  // The decoded picture is good.spi's picture of TestImage(width, height, seed).
  void ExpectTestPicture(int width, int height, int seed) const {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(header_ && pixels_);
    LocalBlockLockView info(header_);
    const auto* h = static_cast<const BITMAPINFOHEADER*>(info.data);
    ASSERT_EQ(h->biWidth, width);
    ASSERT_EQ(h->biHeight, height);
    ASSERT_EQ(h->biBitCount, 24);
    std::string rgb = TestImage(width, height, seed).substr(9);
    LocalBlockLockView bits(pixels_);
    const BYTE* rows = static_cast<const BYTE*>(bits.data);
    // DIB rows are padded to a multiple of four bytes: width 1 gives (3 + 3) & ~3 = 4, width 2
    // gives 8 and width 3 gives 12.
    int stride = (width * 3 + 3) & ~3;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The height is positive, so the rows are stored bottom up: picture row 0 is the last one
        // in the block. The bytes of a pixel run blue, green, red, hence pixel[2] against want[0].
        const BYTE* pixel = rows + (height - 1 - y) * stride + x * 3;
        const unsigned char* want = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * width + x) * 3;
        EXPECT_EQ(pixel[2], want[0]) << x << "," << y;
        EXPECT_EQ(pixel[1], want[1]) << x << "," << y;
        EXPECT_EQ(pixel[0], want[2]) << x << "," << y;
      }
    }
  }

  // Nothing of the call stays: no handle to hand back, the image file closed, no
  // plug-in library left loaded.
  void ExpectAllReleased(const std::string& image, const std::vector<std::string>& plugins) const {
    // The decode must have failed, or FreeDecodedImage must have been called, before this check,
    // as a successful result still holds both handles. GetModuleHandleA is given the plug-in's
    // full path, so a library of the same name from another folder does not count.
    EXPECT_EQ(header_, nullptr);
    EXPECT_EQ(pixels_, nullptr);
    EXPECT_TRUE(FileIsFree(image)) << "the image file is still open";
    for (const std::string& plugin : plugins) EXPECT_EQ(GetModuleHandleA(plugin.c_str()), nullptr) << plugin;
  }

  struct LocalBlockLockView {
    explicit LocalBlockLockView(HLOCAL block) : block(block), data(LocalLock(block)) {}
    ~LocalBlockLockView() { LocalUnlock(block); }
    HLOCAL block;
    void* data;
  };

  // Members are initialised in the order declared, and the next ones build on those above: log_
  // takes its path from temp_, logVariable_ takes log_, and spi_ is made inside temp_. On
  // destruction the order reverses, so temp_ goes last.
  TempFolder temp_;
  std::string log_ = temp_.PathOf("calls.log");
  ScopedEnvironment logVariable_{"PELMORA_SPY_LOG", log_.c_str()};
  std::string spi_ = temp_.MakeFolder("spi");
  HLOCAL header_ = nullptr;
  HLOCAL pixels_ = nullptr;
  DecodeFailure reason_ = DecodeFailure::None;
};

TEST_F(DecodeTest, DecodesAndReleasesEverything) {
  AddPlugin("good", "good.spi", spi_);
  temp_.Write("a.tst", TestImage(3, 2, 11));
  ASSERT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 1);
  EXPECT_EQ(reason_, DecodeFailure::None);
  ExpectTestPicture(3, 2, 11);
  EXPECT_TRUE(FileIsFree(temp_.PathOf("a.tst")));
  EXPECT_EQ(GetModuleHandleA((spi_ + "good.spi").c_str()), nullptr) << "library released before returning";
  // The blocks outlive the library.
  EXPECT_GE(LocalSize(header_), sizeof(BITMAPINFOHEADER));
  // A row of three 24-bit pixels takes 12 bytes after padding, and there are two rows. LocalSize
  // may report more than was asked for, so this is a lower bound.
  EXPECT_GE(LocalSize(pixels_), 12u * 2);
}

struct ProgressRecord {
  int calls = 0;
  LONG lastData = 0;
};
// The callback is a plain function pointer, so what it sees is kept in a global, which the test
// resets before the decode it measures.
ProgressRecord g_progress;

int WINAPI RecordProgress(int, int, LONG_PTR data) {
  ++g_progress.calls;
  g_progress.lastData = data;
  return 0;
}

int WINAPI StopAtOnce(int, int, LONG_PTR) { return 1; }

TEST_F(DecodeTest, HandsProgressAndUserValueToThePlugin) {
  AddPlugin("good", "good.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 5));
  g_progress = ProgressRecord();
  ASSERT_EQ(Decode(spi_.c_str(), temp_.PathOf("a.tst"), RecordProgress, 0x1234567), 1);
  EXPECT_EQ(g_progress.calls, 2);
  EXPECT_EQ(g_progress.lastData, 0x1234567);
  // 19088743 is 0x1234567 in decimal, the form found in the log.
  EXPECT_NE(Log().find("GetPicture flag=1 user=19088743"), std::string::npos) << Log();

  // No callback: NoProgress stands in and lets the plug-in go on.
  ASSERT_EQ(Decode(spi_.c_str(), temp_.PathOf("a.tst"), nullptr, 7), 1);
  ExpectTestPicture(2, 2, 5);
  EXPECT_EQ(NoProgress(1, 2, 3), 0);

  // A callback that stops the plug-in makes its GetPicture fail.
  ASSERT_EQ(Decode(spi_.c_str(), temp_.PathOf("a.tst"), StopAtOnce, 0), 0);
  // An aborted decode has no reason of its own: it counts as a plug-in that failed, so the search
  // ends in NotSupported.
  EXPECT_EQ(reason_, DecodeFailure::NotSupported);
}

TEST_F(DecodeTest, ArgumentsAreTestedBeforeAnythingElse) {
  HLOCAL header = reinterpret_cast<HLOCAL>(1);
  HLOCAL pixels = reinterpret_cast<HLOCAL>(1);
  struct Case { const char* name; const wchar_t* image; HLOCAL* header; HLOCAL* pixels; } cases[] = {
      {"null image path", nullptr, &header, &pixels},
      {"empty image path", L"", &header, &pixels},
      {"no header variable", L"C:\\a.tst", nullptr, &pixels},
      {"no pixel variable", L"C:\\a.tst", &header, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeFailure reason = DecodeFailure::None;
    // The folder is far too long: testing it would give PathTooLong.
    std::wstring folder(1000, L'f');
    EXPECT_EQ(DecodeWithPlugins(folder.c_str(), c.image, c.header, c.pixels, nullptr, 0, &reason), 0);
    EXPECT_EQ(reason, DecodeFailure::BadArgument);
  }
  // Without a reason variable the answer is the same.
  EXPECT_EQ(DecodeWithPlugins(nullptr, L"", &header, &pixels, nullptr, 0), 0);
}

TEST_F(DecodeTest, PathsThatDoNotFitTheirBuffers) {
  AddPlugin("good", "good.spi", spi_);
  std::string image259 = "C:\\" + std::string(252, 'i') + ".tst";  // 259 bytes: fits
  ASSERT_EQ(image259.size(), 259u);
  // 3 + 252 + 4 = 259 bytes, and 260 with the terminator, which is MAX_PATH. The file does not
  // exist, so CannotReadImage shows that the length test was passed; one byte more gives
  // PathTooLong instead.
  EXPECT_EQ(Decode(spi_, image259), 0);
  EXPECT_EQ(reason_, DecodeFailure::CannotReadImage) << "a 259-byte path is tried";
  EXPECT_EQ(Decode(spi_, image259 + "x"), 0);
  EXPECT_EQ(reason_, DecodeFailure::PathTooLong);
  EXPECT_EQ(header_, nullptr);

  temp_.Write("a.tst", TestImage(1, 1, 0));
  std::string folder = "C:\\" + std::string(252, 'f');  // + "\" + "*.spi" = 261 bytes
  EXPECT_EQ(Decode(folder, temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::PluginFolderTooLong);

  // A relative folder is searched as a full path, and that must fit: 240 bytes of current
  // folder, 20 of folder and its backslash leave no room for "*.spi".
  std::string current = temp_.MakeFolder(std::string(240 - temp_.Path().size() - 1, 'c'));
  ASSERT_EQ(current.size(), 240u);
  // Windows cannot remove a folder that is the current one of a process, so the saved directory
  // has to be set again before temp_ is destroyed.
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof(saved), saved);
  ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
  EXPECT_EQ(Decode(std::string(20, 'r'), temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::PluginFolderTooLong);
  EXPECT_EQ(Decode(std::string(13, 'r'), temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::NotSupported) << "240 + 13 + 1 + 5 bytes and the NUL fit";
  SetCurrentDirectoryA(saved);
}

TEST_F(DecodeTest, NoSpiEntryNeverOpensTheImage) {
  // As good.dll the library escapes the "*.spi" pattern, so the folder holds nothing to try.
  AddPlugin("good", "good.dll", spi_);
  temp_.Write("a.tst", TestImage(1, 1, 0));
  // Held with no sharing: opening it would fail with CannotReadImage.
  HANDLE held = CreateFileA(temp_.PathOf("a.tst").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case { const char* name; std::string folder; } cases[] = {
      {"only other files", spi_},
      {"missing folder", temp_.PathOf("missing\\")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.folder, temp_.PathOf("a.tst")), 0);
    EXPECT_EQ(reason_, DecodeFailure::NotSupported);
  }
  // Even a missing image gives NotSupported here: the search for entries comes before the image is
  // opened.
  EXPECT_EQ(Decode(spi_, temp_.PathOf("missing.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::NotSupported);
  // An open handle without delete sharing would keep the file, and with it the folder, from being
  // removed.
  CloseHandle(held);
}

TEST_F(DecodeTest, ImageThatCannotBeRead) {
  // A usable plug-in must be present, or the decoder would answer NotSupported without ever
  // opening the image.
  AddPlugin("good", "good.spi", spi_);
  temp_.Write("held.tst", TestImage(1, 1, 0));
  HANDLE held = CreateFileA(temp_.PathOf("held.tst").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Case { const char* name; std::string image; } cases[] = {
      {"missing file", temp_.PathOf("missing.tst")},
      {"held open with no sharing", temp_.PathOf("held.tst")},
      {"a folder", spi_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(spi_, c.image), 0);
    EXPECT_EQ(reason_, DecodeFailure::CannotReadImage);
    EXPECT_EQ(header_, nullptr);
    EXPECT_EQ(pixels_, nullptr);
  }
  CloseHandle(held);
}

TEST_F(DecodeTest, FolderForms) {
  // The folder name used below, 0x95 0x5C, is one character in code page 932. In a single-byte
  // code page its second byte would be a real backslash, and the last case would test something
  // else.
  ASSERT_EQ(GetACP(), 932u);
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof(saved), saved);
  const std::string japanese = "\x95\x5C";  // 表: its second byte is 0x5C
  temp_.MakeFolder(japanese);
  AddPlugin("good", "good.spi", temp_.Path());
  AddPlugin("good", "good.spi", spi_);
  AddPlugin("good", "good.spi", temp_.PathOf(japanese) + "\\");
  temp_.Write("a.tst", TestImage(2, 1, 3));
  ASSERT_TRUE(SetCurrentDirectoryA(temp_.Path().c_str()));
  std::string absolute = temp_.PathOf("spi");
  std::string japaneseFolder = temp_.PathOf(japanese);
  // A leading backslash is taken relative to the current folder, not to the root of the drive as
  // Windows would take it. In the last form the path ends in the byte 0x5C but not in a backslash,
  // so a separator must still be added.
  struct Case { const char* name; const char* folder; } cases[] = {
      {"null: the current folder", nullptr},
      {"empty: the current folder", ""},
      {"relative without backslash", "spi"},
      {"relative with backslash", "spi\\"},
      {"leading backslash: relative to the current folder", "\\spi"},
      {"leading backslash with trailing one", "\\spi\\"},
      {"absolute without backslash", absolute.c_str()},
      {"absolute with backslash", spi_.c_str()},
      {"ends in a character whose second byte is 0x5C", japaneseFolder.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.folder, temp_.PathOf("a.tst")), 1);
    EXPECT_EQ(reason_, DecodeFailure::None);
  }
  SetCurrentDirectoryA(saved);
}

// Each misbehaving plug-in alone: nothing decodes, nothing crashes, everything is
// released. Then with good.spi after it: the decoder goes on and decodes.
TEST_F(DecodeTest, MisbehavingPluginsAreSkipped) {
  struct Case {
    const char* plugin;
    bool probed;            // its IsSupported logs a call that is expected
    bool askedForPicture;   // its GetPicture is called
    bool pluginKeepsBlocks = false;  // it failed: the blocks it left are not the host's
    // A plug-in that answers "broken data" said the file is damaged; every other misdeed
    // leaves it unsupported.
    DecodeFailure want = DecodeFailure::NotSupported;
  } cases[] = {
      {"refuses", true, false},
      {"wrong_version", false, false},   // IsSupported must not be called
      {"no_getpicture", false, false},   // IsSupported must not be called
      {"no_plugininfo", false, false},   // neither may be called
      {"getpicture_fails", false, true, false, DecodeFailure::Damaged},
      {"null_handles", false, true},
      {"no_pixels", false, true},
      {"rows_past_block", false, true},
      {"clrused_past_block", false, true},
      {"masks_past_block", false, true},
      {"same_block", false, true},
      {"fails_after_fill", false, true, true, DecodeFailure::Damaged},
  };
  temp_.Write("a.tst", TestImage(2, 2, 9, 5000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    TempFolder folder;
    AddPlugin(c.plugin, "a_bad.spi", folder.Path());
    ClearLog();
    EXPECT_EQ(Decode(folder.Path(), temp_.PathOf("a.tst")), 0);
    EXPECT_EQ(reason_, c.want);
    ExpectAllReleased(temp_.PathOf("a.tst"), {folder.PathOf("a_bad.spi")});
    std::string log = Log();
    std::vector<std::string> pictures = LogLines(log, "GetPicture");
    EXPECT_EQ(pictures.size(), c.askedForPicture ? 1u : 0u) << log;
    EXPECT_EQ(LogLines(log, "IsSupported").size(), c.probed ? 1u : 0u) << log;
    // Blocks handed out with a picture that failed the check are freed (once, when both
    // handles name one block); those of a plug-in that failed are left alone.
    for (const char* key : {"header", "pixels"}) {
      if (pictures.empty() || LogValue(pictures[0], key) == "(none)") continue;
      HLOCAL block = reinterpret_cast<HLOCAL>(std::strtoul(LogValue(pictures[0], key).c_str(), nullptr, 16));
      if (c.pluginKeepsBlocks) {
        EXPECT_NE(LocalFlags(block), LMEM_INVALID_HANDLE) << key << " block freed by the host";
        LocalFree(block);
      } else {
        EXPECT_EQ(LocalFlags(block), LMEM_INVALID_HANDLE) << key << " block not freed";
      }
    }

    AddPlugin("good", "z_good.spi", folder.Path());
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder.Path() + "*.spi").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    ASSERT_STREQ(found.cFileName, "a_bad.spi") << "the case needs the bad plug-in searched first";
    FindClose(search);
    ClearLog();
    EXPECT_EQ(Decode(folder.Path(), temp_.PathOf("a.tst")), 1);
    ExpectTestPicture(2, 2, 9);
    EXPECT_EQ(LogLines(Log(), "GetPicture").size(), c.askedForPicture ? 2u : 1u) << Log();
    FreeDecodedImage(&header_, &pixels_);
    ExpectAllReleased(temp_.PathOf("a.tst"), {folder.PathOf("a_bad.spi"), folder.PathOf("z_good.spi")});
  }
}

// A plug-in that found no memory for the picture: the ones after it are still asked; when
// none decodes, that is the failure reported.
TEST_F(DecodeTest, OutOfMemoryWhenNoPluginDecodes) {
  AddPlugin("getpicture_fails", "a_fails.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 3));
  ScopedEnvironment outOfMemory("PELMORA_FAIL_OUT_OF_MEMORY", "1");
  EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::OutOfMemory);
  AddPlugin("good", "z_good.spi", spi_);
  // outOfMemory is still in scope, so a_fails.spi fails again and the picture has to come from
  // z_good.spi.
  EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 1);
  ExpectTestPicture(2, 2, 3);
}

// What a plug-in that accepted the file answers says what the run tells the user: a file
// it found broken or could not read is damaged; any other failure leaves it unsupported.
// A later plug-in that decodes the file still wins.
TEST_F(DecodeTest, FailureAnswersBecomeTheReason) {
  AddPlugin("getpicture_fails", "a_fails.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 3));
  struct Case {
    const char* answer;
    DecodeFailure want;
  } cases[] = {
      {"3", DecodeFailure::Damaged},      {"6", DecodeFailure::Damaged},
      {"2", DecodeFailure::NotSupported}, {"1", DecodeFailure::NotSupported},
      {"-1", DecodeFailure::NotSupported}, {"5", DecodeFailure::NotSupported},
      {"8", DecodeFailure::NotSupported}, {"4", DecodeFailure::OutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScopedEnvironment answer("PELMORA_FAIL_ANSWER", c.answer);
    EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 0);
    EXPECT_EQ(reason_, c.want);
  }
  AddPlugin("refuses", "b_refuses.spi", spi_);
  EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::Damaged) << "damaged, then refused";
  AddPlugin("good", "z_good.spi", spi_);
  EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 1);
  ExpectTestPicture(2, 2, 3);
}

// "*.spi" entries that are no library at all are skipped like any other failure.
TEST_F(DecodeTest, EntriesThatCannotBeLoadedAreSkipped) {
  temp_.Write("a.tst", TestImage(1, 1, 6));
  // The cut library starts like a real one but lacks the rest, and the folder matches "*.spi" by
  // name, since the pattern does not tell files from folders.
  struct Case { const char* name; bool folder; std::string bytes; } cases[] = {
      {"a text file", false, "not a library"},
      {"an empty file", false, ""},
      {"a truncated library", false, ReadWholeFile(TestPluginDir() + "good.spi").substr(0, 700)},
      {"a folder", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.folder) {
      folder.MakeFolder("a_bad.spi");
    } else {
      std::string path = folder.PathOf("a_bad.spi");
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(file);
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
      std::fclose(file);
    }
    EXPECT_EQ(Decode(folder.Path(), temp_.PathOf("a.tst")), 0);
    EXPECT_EQ(reason_, DecodeFailure::NotSupported);
    AddPlugin("good", "z_good.spi", folder.Path());
    EXPECT_EQ(Decode(folder.Path(), temp_.PathOf("a.tst")), 1);
    ExpectTestPicture(1, 1, 6);
    FreeDecodedImage(&header_, &pixels_);
  }
}

TEST_F(DecodeTest, InterfaceVersionMustBe00INExactly) {
  // The comparison is exact in case and length: "00INX" and the padded "00IN    " fail as well as
  // the shorter "00I".
  struct Case { const char* version; bool accepted; } cases[] = {
      {"00IN", true},  {"00in", false}, {"00INX", false}, {"00I", false},     {"", false},
      {"00AM", false}, {" 00IN", false}, {"00IN    ", false}, {"00IN1234", false},
  };
  AddPlugin("any_version", "any.spi", spi_);
  temp_.Write("a.tst", TestImage(1, 1, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.version + "\"");
    ScopedEnvironment version("PELMORA_TEST_VERSION", c.version);
    ClearLog();
    EXPECT_EQ(Decode(spi_, temp_.PathOf("a.tst")), c.accepted ? 1 : 0);
    EXPECT_EQ(LogLines(Log(), "IsSupported").size(), c.accepted ? 1u : 0u) << "IsSupported asked";
  }
}

// What the spy is shown, by file size: the head (zero-filled past the file's end) while
// the file is open and the rest unread; then the whole file, with the file closed.
TEST_F(DecodeTest, HeadFirstThenTheRestIntoTheSameBuffer) {
  AddPlugin("spy", "spy.spi", spi_);
  // The sizes surround the 4096-byte head: one byte short, exact and one byte over, besides small
  // and larger files.
  for (size_t size : {1u, 100u, 4095u, 4096u, 4097u, 10000u}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    std::string bytes = PatternBytes(size);
    temp_.Write("a.bin", bytes);
    ClearLog();
    ASSERT_EQ(Decode(spi_, temp_.PathOf("a.bin")), 1);
    std::string log = Log();
    std::vector<std::string> probes = LogLines(log, "IsSupported");
    std::vector<std::string> pictures = LogLines(log, "GetPicture");
    ASSERT_EQ(probes.size(), 1u);
    ASSERT_EQ(pictures.size(), 1u);
    std::string head = bytes.substr(0, 4096);
    // For a 1-byte file the head is that byte and 4095 zeros, so a plug-in may read 4096 bytes
    // whatever the file's size.
    head.resize(4096, '\0');
    EXPECT_EQ(LogValue(probes[0], "name"), temp_.PathOf("a.bin"));
    EXPECT_TRUE(LogValue(probes[0], "bytes") == Hex(head)) << "head block";
    EXPECT_EQ(LogValue(probes[0], "free"), "0") << "the file is open while probing";
    EXPECT_EQ(LogValue(probes[0], "tailzero"), "1") << "the rest is read only on acceptance";
    // Equal addresses show that the rest was read in behind the head, without moving to another
    // buffer.
    EXPECT_EQ(LogValue(pictures[0], "buffer"), LogValue(probes[0], "head"));
    EXPECT_EQ(LogValue(pictures[0], "length"), std::to_string(size));
    EXPECT_EQ(LogValue(pictures[0], "flag"), "1");
    EXPECT_TRUE(LogValue(pictures[0], "bytes") == Hex(bytes)) << "whole file";
    EXPECT_EQ(LogValue(pictures[0], "free"), "1") << "the file is closed before decoding";
    FreeDecodedImage(&header_, &pixels_);
  }
}

TEST_F(DecodeTest, RefusedFileIsOnlyProbed) {
  AddPlugin("spy", "spy.spi", spi_);
  ScopedEnvironment refuse("PELMORA_SPY_ACCEPT", "0");
  temp_.Write("a.bin", PatternBytes(10000));
  EXPECT_EQ(Decode(spi_, temp_.PathOf("a.bin")), 0);
  EXPECT_EQ(reason_, DecodeFailure::NotSupported);
  std::vector<std::string> probes = LogLines(Log(), "IsSupported");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(LogValue(probes[0], "tailzero"), "1");
  EXPECT_TRUE(LogLines(Log(), "GetPicture").empty());
  ExpectAllReleased(temp_.PathOf("a.bin"), {spi_ + "spy.spi"});
}

TEST_F(DecodeTest, SecondPluginDecodesFromTheCompleteBuffer) {
  AddPlugin("spy", "spy_a.spi", spi_);
  AddPlugin("spy", "spy_b.spi", spi_);
  ScopedEnvironment failFirst("PELMORA_SPY_FAIL_FIRST", "1");
  std::string bytes = PatternBytes(10000);
  temp_.Write("a.bin", bytes);
  ASSERT_EQ(Decode(spi_, temp_.PathOf("a.bin")), 1);
  std::string log = Log();
  std::vector<std::string> probes = LogLines(log, "IsSupported");
  std::vector<std::string> pictures = LogLines(log, "GetPicture");
  ASSERT_EQ(probes.size(), 2u);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_NE(probes[0].substr(0, 9), probes[1].substr(0, 9)) << "two different plug-ins";
  EXPECT_EQ(LogValue(probes[0], "free"), "0");
  EXPECT_EQ(LogValue(probes[1], "free"), "1") << "closed at the first acceptance, never read again";
  EXPECT_EQ(LogValue(probes[1], "tailzero"), "0") << "the second is shown the complete buffer";
  EXPECT_EQ(LogValue(probes[1], "head"), LogValue(probes[0], "head"));
  // A failed attempt must not shorten or replace what the next plug-in gets: both calls carry the
  // same address, the full length and the same bytes.
  for (const std::string& picture : pictures) {
    EXPECT_EQ(LogValue(picture, "buffer"), LogValue(probes[0], "head"));
    EXPECT_EQ(LogValue(picture, "length"), "10000");
    EXPECT_TRUE(LogValue(picture, "bytes") == Hex(bytes));
  }
  // The spy's 1x1 picture holds the first three bytes.
  LocalBlockLockView bits(pixels_);
  // Red is stored last in a DIB pixel, so the first file byte is expected at index 2 and the third
  // at index 0.
  const BYTE* pixel = static_cast<const BYTE*>(bits.data);
  EXPECT_EQ(pixel[2], static_cast<BYTE>(bytes[0]));
  EXPECT_EQ(pixel[0], static_cast<BYTE>(bytes[2]));
}

// fnstcw stores the x87 control word, which holds precision, rounding and exception masks, without
// first waiting for pending exceptions. SSE has a register of its own, MXCSR, which the test reads
// separately.
unsigned short ControlWord() {
  unsigned short control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  return control;
}

TEST_F(DecodeTest, RestoresTheFloatingPointStateAfterEveryCall) {
  AddPlugin("fpu_changes", "fpu.spi", spi_);
  temp_.Write("a.tst", TestImage(2, 2, 1));
  unsigned short control = ControlWord();
  unsigned int mxcsr = _mm_getcsr();
  ASSERT_EQ(Decode(spi_, temp_.PathOf("a.tst")), 1) << Log();
  ExpectTestPicture(2, 2, 1);
  EXPECT_EQ(ControlWord(), control);
  EXPECT_EQ(_mm_getcsr(), mxcsr);
  // The comparisons above see only the state after the whole decode. What the plug-in met on entry
  // to its later calls can show only in its log.
  EXPECT_EQ(Log().find("found"), std::string::npos) << Log();
}

// Whatever form the folder is given in: the loader is always handed a full path, the only
// form in which it looks for a plug-in's own DLLs beside it.
TEST_F(DecodeTest, PluginFindsTheDllsOfItsOwnFolder) {
  AddPlugin("needs_helper", "needs_helper.spi", spi_);
  AddPlugin("pelmora_test_helper.dll", "pelmora_test_helper.dll", spi_);
  temp_.Write("a.tst", TestImage(1, 2, 4));
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof(saved), saved);
  struct Case { const char* name; const char* folder; const std::string current; } cases[] = {
      {"absolute", spi_.c_str(), temp_.Path()},
      {"relative", "spi", temp_.Path()},
      {"relative with dots", ".\\spi\\..\\spi", temp_.Path()},
      {"leading backslash", "\\spi", temp_.Path()},
      {"none: the current folder", nullptr, spi_},
      {"empty: the current folder", "", spi_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetCurrentDirectoryA(c.current.c_str()));
    // The plug-in depends on the helper library beside it, so a decode also proves that the loader
    // searched the plug-in's own folder.
    EXPECT_EQ(Decode(c.folder, temp_.PathOf("a.tst")), 1);
    ExpectTestPicture(1, 2, 4);
    EXPECT_EQ(GetModuleHandleA((spi_ + "needs_helper.spi").c_str()), nullptr);
    FreeDecodedImage(&header_, &pixels_);
  }
  SetCurrentDirectoryA(saved);
}

// The "\\?\" prefix lifts the MAX_PATH limit for wide functions but also turns off path clean-up,
// so the text must be a full path with backslashes.
std::wstring Wide(const std::string& text) { return L"\\\\?\\" + WideFromAnsi(text); }

TEST_F(DecodeTest, PluginWhosePathDoesNotFitIsSkipped) {
  // A folder of 253 bytes with its backslash: "*.spi" (258) and "a.spi" (258) fit,
  // "good.spi" (261) does not.
  std::string folder = temp_.Path();
  std::vector<std::string> made;
  while (folder.size() < 253) {
    // Leaves one byte for the backslash and keeps each name to 100 bytes at most. From 60 bytes,
    // for example, parts of 100 and 91 letters lead to 161 and then 253.
    size_t part = std::min<size_t>(100, 253 - folder.size() - 1);
    folder += std::string(part, 'd') + "\\";
    ASSERT_TRUE(CreateDirectoryW(Wide(folder).c_str(), nullptr));
    made.push_back(folder);
  }
  ASSERT_EQ(folder.size(), 253u);
  std::wstring from = Wide(TestPluginDir() + "good" + kPluginExtension);
  ASSERT_TRUE(CopyFileW(from.c_str(), Wide(folder + "good.spi").c_str(), FALSE));
  temp_.Write("a.tst", TestImage(1, 1, 2));
  // The entry is found by the search, yet its 261-byte path does not fit and is passed over, so no
  // plug-in is left.
  EXPECT_EQ(Decode(folder, temp_.PathOf("a.tst")), 0);
  EXPECT_EQ(reason_, DecodeFailure::NotSupported);
  ASSERT_TRUE(MoveFileW(Wide(folder + "good.spi").c_str(), Wide(folder + "a.spi").c_str()));
  EXPECT_EQ(Decode(folder, temp_.PathOf("a.tst")), 1) << "the same plug-in under a name that fits";
  FreeDecodedImage(&header_, &pixels_);
  EXPECT_TRUE(DeleteFileW(Wide(folder + "a.spi").c_str()));
  // Innermost first, because a folder can be removed only when empty.
  for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_TRUE(RemoveDirectoryW(Wide(*it).c_str()));
}

}  // namespace
