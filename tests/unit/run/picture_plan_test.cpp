#include "run/picture_plan.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "run/made_disk.h"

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
  std::wstring VolumeName(const std::wstring& root) const override { return root.substr(0, 1); }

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
  MadeDisk disk;
  disk.AddFolder(L"D:\\旅行\\2024\\変換");
  disk.AddFolder(L"D:\\旅行記");
  disk.AddFolder(L"D:\\other");
  disk.AddFile(L"D:\\a.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureListing listing = ListingFor({L"D:\\旅行", L"D:\\a.png"}, {true, false}, c.outputFolder, L"PNG", disk);
    std::wstring name = L"旅行";
    for (const auto& renamed : listing.outputNames) {
      if (renamed.first == L"D:\\旅行") name = renamed.second;
    }
    EXPECT_EQ(name, c.outputName);
    EXPECT_EQ(listing.skippedFolders, c.skipped);
  }
  disk.AddFolder(L"D:\\写真");
  disk.AddFolder(L"E:\\out");
  EXPECT_EQ(DroppedFolderOutputName(L"D:\\写真\\", L"D:\\", L"JPEG", disk), L"写真 (JPEG)");
  EXPECT_EQ(DroppedFolderOutputName(L"D:\\", L"E:\\out\\", L"BMP", disk), L"");
}

// A camera card as drive E:, a folder of photos with a backup of one year, an iPhone's
// folder with an earlier run's outputs, and spellings of one folder.
MadeDisk CardsAndPhotos() {
  MadeDisk disk;
  disk.AddFile(L"E:\\DCIM\\100CANON\\IMG_0001.BMP");
  disk.SetVolumeName(L"E:\\", L"CANON_DC");
  disk.AddFile(L"F:\\DCIM\\a.bmp");
  disk.AddFile(L"C:\\x\\photos\\a.bmp");
  disk.AddFile(L"C:\\x\\photos\\2024\\b.bmp");
  disk.AddFile(L"C:\\x\\backup\\2024\\b.bmp");
  disk.AddFile(L"C:\\x\\A\\a.bmp");
  disk.AddFile(L"C:\\x\\A\\B\\c.bmp");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.HEIC");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.AAE");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\100APPLE (PNG)\\IMG_0002.png");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\100APPLE (2) (JPEG)\\IMG_0002.jpg");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\100APPLE (PNG)\\pelmora-errors.txt");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\pelmora-errors.txt");
  disk.AddFile(L"C:\\x\\iPhone\\DCIM\\Other (PNG)\\IMG_0003.bmp");
  disk.AddSpelling(L"C:\\PHOTOS~1", L"C:\\x\\photos");
  disk.AddSpelling(L"\\\\?\\C:", L"C:");
  return disk;
}

const PictureFilters kPictures({L"*.bmp;*.heic"});

TEST(ListingFor, GivesEveryDroppedFolderItsOwnOutputsOutsideEveryDroppedFolder) {
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    const wchar_t* outputFolder;
    std::vector<std::pair<std::wstring, std::wstring>> outputNames;
    std::vector<std::wstring> skipped;
    std::vector<bool> withAnother;
  } cases[] = {
      {"a card's root with the output on the card: its volume label", {L"E:\\"}, L"E:\\",
       {{L"E:\\", L"CANON_DC (PNG)"}}, {L"E:\\CANON_DC (PNG)\\"}, {false}},
      {"a root with the output below it", {L"F:\\"}, L"F:\\out\\", {{L"F:\\", L"F (PNG)"}},
       {L"F:\\out\\", L"F:\\out\\F (PNG)\\"}, {false}},
      {"a root with the output on another drive: as before, no name", {L"E:\\"}, L"D:\\out\\", {}, {}, {false}},
      {"two folders of one name, the output in one's parent", {L"C:\\x\\photos\\2024", L"C:\\x\\backup\\2024"},
       L"C:\\x\\photos\\", {{L"C:\\x\\photos\\2024", L"2024 (PNG)"}, {L"C:\\x\\backup\\2024", L"2024 (2) (PNG)"}},
       {}, {false, false}},
      {"the output in the outer folder of two, one inside it",
       {L"C:\\x\\photos", L"C:\\x\\photos\\2024", L"C:\\x\\backup\\2024"}, L"C:\\x\\photos\\",
       {{L"C:\\x\\photos", L"photos (PNG)"}, {L"C:\\x\\backup\\2024", L"2024 (PNG)"}},
       {L"C:\\x\\photos\\photos (PNG)\\", L"C:\\x\\photos\\2024 (PNG)\\"}, {false, true, false}},
      {"nested, the inner one first", {L"C:\\x\\A\\B", L"C:\\x\\A"}, L"C:\\x\\A\\", {{L"C:\\x\\A", L"A (PNG)"}},
       {L"C:\\x\\A\\A (PNG)\\"}, {true, false}},
      {"one folder in two spellings", {L"C:\\x\\photos", L"C:\\PHOTOS~1\\"}, L"C:\\PHOTOS~1\\",
       {{L"C:\\x\\photos", L"photos (PNG)"}}, {L"C:\\PHOTOS~1\\photos (PNG)\\"}, {false, true}},
      {"the output inside, in the extended form", {L"C:\\x\\photos"}, L"\\\\?\\C:\\x\\photos\\2024\\",
       {{L"C:\\x\\photos", L"photos (PNG)"}},
       {L"\\\\?\\C:\\x\\photos\\2024\\", L"\\\\?\\C:\\x\\photos\\2024\\photos (PNG)\\"}, {false}},
  };
  MadeDisk disk = CardsAndPhotos();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureListing listing = ListingFor(c.paths, std::vector<bool>(c.paths.size(), true), c.outputFolder, L"PNG", disk);
    EXPECT_EQ(listing.outputNames, c.outputNames);
    EXPECT_EQ(listing.skippedFolders, c.skipped);
    EXPECT_EQ(listing.listedWithAnother, c.withAnother);
  }
}

TEST(ExpandPicturePaths, ListsEachFileOnceAndNeverTheRunsOwnOutputs) {
  struct Want {
    const wchar_t* input;
    const wchar_t* subfolder;
    bool undeclared;
  };
  struct Case {
    const char* name;
    std::vector<std::wstring> paths;
    const wchar_t* outputFolder;
    std::vector<Want> want;
    std::vector<std::wstring> leftOut;
  } cases[] = {
      {"a file given twice, in two spellings", {L"C:\\x\\photos\\a.bmp", L"\\\\?\\C:\\X\\PHOTOS\\A.BMP"}, L"D:\\out\\",
       {{L"C:\\x\\photos\\a.bmp", L"", false}}, {}},
      {"a file given and inside a dropped folder", {L"C:\\x\\A\\a.bmp", L"C:\\x\\A"}, L"D:\\out\\",
       {{L"C:\\x\\A\\a.bmp", L"", false}, {L"C:\\x\\A\\B\\c.bmp", L"A\\B\\", false}}, {}},
      {"nested folders: each file once, in the outer one's tree", {L"C:\\x\\A", L"C:\\x\\A\\B"}, L"C:\\x\\A\\",
       {{L"C:\\x\\A\\a.bmp", L"A (JPEG)\\", false}, {L"C:\\x\\A\\B\\c.bmp", L"A (JPEG)\\B\\", false}}, {}},
      {"earlier outputs beside their folders and reports are no inputs, nor left out", {L"C:\\x\\iPhone\\DCIM"},
       L"C:\\x\\iPhone\\",
       {{L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.HEIC", L"DCIM (JPEG)\\100APPLE\\", false},
        {L"C:\\x\\iPhone\\DCIM\\Other (PNG)\\IMG_0003.bmp", L"DCIM (JPEG)\\Other (PNG)\\", false}},
       {L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.AAE"}},
      {"a sidecar given before its photo", {L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.AAE",
                                           L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.HEIC"}, L"D:\\out\\",
       {{L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.AAE", L"", true},
        {L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.HEIC", L"", false}}, {}},
  };
  MadeDisk disk = CardsAndPhotos();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> isFolder;
    for (const std::wstring& path : c.paths) isFolder.push_back(disk.IsFolder(path));
    std::vector<std::wstring> leftOut;
    PictureListing listing = ListingFor(c.paths, isFolder, c.outputFolder, L"JPEG", disk);
    listing.leftOut = &leftOut;
    std::vector<ExpandedEntry> got = ExpandPicturePaths(c.paths, kPictures, disk, listing);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].input, c.want[i].input);
      EXPECT_EQ(got[i].outputSubfolder, c.want[i].subfolder);
      EXPECT_EQ(got[i].undeclared, c.want[i].undeclared);
    }
    EXPECT_EQ(leftOut, c.leftOut);
  }
}

TEST(DecideOutputNames, OnlyWhatWillBeWrittenTakesANameAndExistingFilesGoAsAsked) {
  MadeDisk disk = CardsAndPhotos();
  disk.AddFile(L"D:\\out\\IMG_0002.png");
  disk.AddFile(L"D:\\out\\IMG_0002 (2).png");
  ExpandedEntry sidecar = File(L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.AAE");
  sidecar.undeclared = true;
  std::vector<ExpandedEntry> entries = {sidecar, File(L"C:\\x\\iPhone\\DCIM\\100APPLE\\IMG_0002.HEIC"),
                                        File(L"C:\\x\\photos\\a.bmp")};
  struct Case {
    const char* name;
    ExistsRule rule;
    std::vector<Want> want;
    bool foundReplaced;
    bool skipped;
  } cases[] = {
      {"replace: the plan knows the file it replaces", ExistsRule::Replace,
       {{L"", false}, {L"D:\\out\\IMG_0002.png", false}, {L"D:\\out\\a.png", false}}, true, false},
      {"skip: not written", ExistsRule::Skip,
       {{L"", false}, {L"D:\\out\\IMG_0002.png", false}, {L"D:\\out\\a.png", false}}, true, true},
      {"rename: the first free number", ExistsRule::Rename,
       {{L"", false}, {L"D:\\out\\IMG_0002 (3).png", true}, {L"D:\\out\\a.png", false}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OutputName> got = DecideOutputNames(entries, L"D:\\out\\", L"png", disk, c.rule);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].path, c.want[i].path);
      EXPECT_EQ(got[i].renamed, c.want[i].renamed);
    }
    EXPECT_EQ(got[1].found, c.foundReplaced ? disk.Key(L"D:\\out\\IMG_0002.png") : std::string());
    EXPECT_EQ(got[1].skipped, c.skipped);
    EXPECT_TRUE(got[2].found.empty());
    EXPECT_FALSE(got[2].skipped);
  }
}

// A watch the user stops after `names` outputs have been named.
class StopsAfter : public ListingWatch {
 public:
  explicit StopsAfter(size_t names) : left_(names) {}
  void Counted(size_t) override {}
  bool Stopped() const override { return left_-- == 0; }

 private:
  mutable size_t left_;
};

// Naming every output opens files too: it ends at once when the run is stopped.
TEST(DecideOutputNames, EndsWhenItsWatchSaysStop) {
  MadeDisk disk = CardsAndPhotos();
  std::vector<ExpandedEntry> entries = {File(L"C:\\x\\photos\\a.bmp"), File(L"C:\\x\\photos\\b.bmp"),
                                        File(L"C:\\x\\photos\\c.bmp")};
  for (size_t stopAfter : {0u, 2u}) {
    SCOPED_TRACE(stopAfter);
    StopsAfter watch(stopAfter);
    EXPECT_EQ(DecideOutputNames(entries, L"D:\\out\\", L"png", disk, ExistsRule::Replace, &watch).size(),
              stopAfter);
  }
  StopsAfter never(99);
  EXPECT_EQ(DecideOutputNames(entries, L"D:\\out\\", L"png", disk, ExistsRule::Replace, &never).size(), 3u);
}

}  // namespace
