#include "run/picture_plan.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text_codec.h"

namespace {

// A made-up disk: the files and folders that exist, each with its file identity. Names are
// told apart without case; "C:\PROGRA~1" and "C:\Program Files" are one folder.
class FakeFacts : public OutputFacts {
 public:
  FakeFacts(std::initializer_list<const wchar_t*> existing) {
    for (const wchar_t* path : existing) ids_[Folded(path)] = "#" + std::to_string(ids_.size());
    ids_[Folded(L"C:\\PROGRA~1\\")] = ids_[Folded(L"C:\\Program Files\\")];
  }
  std::string Key(const std::wstring& path) const override {
    if (path.size() >= MAX_PATH) return std::string();
    std::wstring folded = Folded(ShortFormAsLong(path));
    auto found = ids_.find(folded);
    return found != ids_.end() && !found->second.empty() ? found->second : Utf8FromWide(folded);
  }
  bool Exists(const std::wstring& path) const override { return ids_.count(Folded(ShortFormAsLong(path))) != 0; }

 private:
  static std::wstring ShortFormAsLong(std::wstring path) {
    const std::wstring shortForm = L"C:\\PROGRA~1\\";
    if (path.compare(0, shortForm.size(), shortForm) == 0) path = L"C:\\Program Files\\" + path.substr(shortForm.size());
    return path;
  }
  static std::wstring Folded(std::wstring path) {
    CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    return path;
  }
  std::map<std::wstring, std::string> ids_;
};

struct Want {
  const wchar_t* path;
  bool renamed;
};

ExpandedEntry File(const wchar_t* input, const wchar_t* subfolder = L"") { return {input, subfolder, false}; }

TEST(DecideOutputNames, NeverReplacesWhatTheRunWasGivenNorWhatIsBesideIt) {
  struct Case {
    const char* name;
    std::vector<ExpandedEntry> entries;
    const wchar_t* outputFolder;
    const wchar_t* extension;
    std::vector<Want> want;
  } cases[] = {
      {"its own input: a JPEG re-encoded in its own folder", {File(L"C:\\DCIM\\IMG_0006.JPG")}, L"C:\\DCIM\\", L"jpg",
       {{L"C:\\DCIM\\IMG_0006 (2).jpg", true}}},
      {"another input of the run", {File(L"C:\\dup\\a.jpg"), File(L"C:\\dup\\a.png")}, L"C:\\dup\\", L"png",
       {{L"C:\\dup\\a (2).png", true}, {L"C:\\dup\\a (3).png", true}}},
      {"the same input spelt another way",
       {File(L"C:\\PROGRA~1\\pic.png"), File(L"C:\\Program Files\\pic.bmp")}, L"C:\\Program Files\\", L"png",
       {{L"C:\\Program Files\\pic (2).png", true}, {L"C:\\Program Files\\pic (3).png", true}}},
      {"a file the user keeps beside the input", {File(L"C:\\in\\a.jpg")}, L"C:\\in\\", L"png",
       {{L"C:\\in\\a (3).png", true}}},
      {"beside the input, free names are taken as they are", {File(L"C:\\in\\c.jpg")}, L"C:\\in\\", L"png",
       {{L"C:\\in\\c.png", false}}},
      {"in another folder an earlier output is replaced", {File(L"C:\\in\\a.jpg")}, L"D:\\out\\", L"png",
       {{L"D:\\out\\a.png", false}}},
      {"two inputs, one name: the first keeps it",
       {File(L"E:\\SD1\\DCIM\\IMG_0001.JPG"), File(L"F:\\SD2\\DCIM\\IMG_0001.JPG"), File(L"G:\\img_0001.jpg")},
       L"D:\\out\\", L"jpg",
       {{L"D:\\out\\IMG_0001.jpg", false}, {L"D:\\out\\IMG_0001 (2).jpg", true}, {L"D:\\out\\img_0001 (3).jpg", true}}},
      {"names without an extension", {File(L"C:\\in\\README"), File(L"D:\\README")}, L"D:\\out\\", L"bmp",
       {{L"D:\\out\\README.bmp", false}, {L"D:\\out\\README (2).bmp", true}}},
      {"a dropped folder's outputs in their own subfolders",
       {File(L"D:\\旅行\\a.jpg", L"旅行 (PNG)\\"), File(L"D:\\旅行\\2024\\a.jpg", L"旅行 (PNG)\\2024\\")}, L"D:\\",
       L"png", {{L"D:\\旅行 (PNG)\\a.png", false}, {L"D:\\旅行 (PNG)\\2024\\a.png", false}}},
      {"entries that stand for no file get no name", {{L"D:\\empty", L"", true}, File(L"C:\\in\\c.jpg")},
       L"D:\\out\\", L"png", {{L"", false}, {L"D:\\out\\c.png", false}}},
  };
  FakeFacts disk({L"C:\\DCIM\\", L"C:\\DCIM\\IMG_0006.JPG", L"C:\\dup\\", L"C:\\dup\\a.jpg", L"C:\\dup\\a.png",
                  L"C:\\Program Files\\", L"C:\\Program Files\\pic.png", L"C:\\Program Files\\pic.bmp", L"C:\\in\\",
                  L"C:\\in\\a.jpg", L"C:\\in\\a.png", L"C:\\in\\a (2).png", L"C:\\in\\c.jpg", L"D:\\out\\",
                  L"D:\\out\\a.png", L"D:\\旅行\\", L"D:\\旅行\\a.jpg", L"D:\\旅行\\2024\\", L"D:\\旅行\\2024\\a.jpg"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OutputName> got = DecideOutputNames(c.entries, c.outputFolder, c.extension, disk);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].path, c.want[i].path);
      EXPECT_EQ(got[i].renamed, c.want[i].renamed);
    }
  }
}

TEST(ListingFor, KeepsADroppedFolderOutOfItsOwnOutputs) {
  struct Case {
    const char* name;
    const wchar_t* outputFolder;
    std::wstring outputName;              // of D:\旅行
    std::vector<std::wstring> skipped;
  } cases[] = {
      {"another drive", L"E:\\out\\", L"旅行", {}},
      {"beside the folder", L"D:\\other\\", L"旅行", {}},
      {"the folder's parent: the target goes on its name", L"D:\\", L"旅行 (PNG)", {}},
      {"the folder itself", L"D:\\旅行\\", L"旅行 (PNG)", {L"D:\\旅行\\旅行 (PNG)\\"}},
      {"inside it", L"D:\\旅行\\2024\\変換\\", L"旅行 (PNG)",
       {L"D:\\旅行\\2024\\変換\\", L"D:\\旅行\\2024\\変換\\旅行 (PNG)\\"}},
      {"a folder whose name begins like it is not inside it", L"D:\\旅行記\\", L"旅行", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureListing listing = ListingFor({L"D:\\旅行", L"D:\\a.png"}, {true, false}, c.outputFolder, L"PNG");
    std::wstring name = L"旅行";
    for (const auto& renamed : listing.outputNames) {
      if (renamed.first == L"D:\\旅行") name = renamed.second;
    }
    EXPECT_EQ(name, c.outputName);
    EXPECT_EQ(listing.skippedFolders, c.skipped);
  }
  EXPECT_EQ(DroppedFolderOutputName(L"D:\\写真\\", L"D:\\", L"JPEG"), L"写真 (JPEG)");
  EXPECT_EQ(DroppedFolderOutputName(L"D:\\", L"D:\\out\\", L"BMP"), L"");
}

}  // namespace
