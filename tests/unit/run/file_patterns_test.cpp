#include "run/file_patterns.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "run/full_paths.h"
#include "run/path_identity.h"
#include "run/wide_folder.h"

namespace {

using Names = std::vector<std::wstring>;

std::string Trace(const std::wstring& text) { return testing::PrintToString(text); }

TEST(MatchesPattern, ComparesAsWindowsComparesNames) {
  struct Case {
    const wchar_t* name;
    const wchar_t* pattern;
    bool want;
  } cases[] = {
      {L"a.png", L"*.png", true},
      {L"a.PNG", L"*.png", true},
      {L".png", L"*.png", true},
      {L"png", L"*.png", false},
      {L"a.png.bak", L"*.png", false},
      {L"a.b.png", L"*.png", true},
      {L"abc", L"a?c", true},
      {L"ac", L"a?c", false},
      {L"abbc", L"a?c", false},
      {L"", L"*", true},
      {L"", L"?", false},
      {L"abc", L"*", true},
      {L"axbyc", L"a*b*c", true},
      {L"acb", L"a*b*c", false},
      {L"aaa", L"a*a", true},
      {L"abcabd", L"*abd", true},
      {L"IMG_0001.JPG", L"img_????.jpg", true},
      {L"IMG_001.JPG", L"img_????.jpg", false},
      {L"写真.JPG", L"写真.jpg", true},
      {L"写真1.jpg", L"写真?.jpg", true},
      {L"😀.png", L"?.png", true},  // a surrogate pair is one character
      {L"😀.png", L"??.png", false},
      {L"😀😁.png", L"*😁.png", true},
      {L"ÄBC.png", L"äbc.*", true},
      {L"ΣΑΣ.jpg", L"σασ.JPG", true},
      {L"ПРИВЕТ.bmp", L"привет.bmp", true},
      // Ordinal, not linguistic: no width folding, no expansions, no Turkish i.
      {L"ｱ.png", L"ア.png", false},
      {L"straße.png", L"STRASSE.png", false},
      {L"i.png", L"İ.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.name) + " ~ " + Trace(c.pattern));
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.want);
  }
}

TEST(CompareNames, SortsOrdinallyWithoutCase) {
  Names names = {L"b.png", L"写真.png", L"_x.png", L"a2.png", L"9.png", L"Z.png", L"A.png", L"10.png", L"a.png",
                 L"é.png", L"Ö.png"};
  std::sort(names.begin(), names.end(),
            [](const std::wstring& a, const std::wstring& b) { return CompareNames(a, b) < 0; });
  // Compared upper case: "_" (U+005F) comes after the letters, "é" (as U+00C9) before "Ö"
  // (U+00D6); names equal without case keep a fixed order by their exact units.
  Names want = {L"10.png", L"9.png", L"A.png", L"a.png", L"a2.png", L"b.png", L"Z.png", L"_x.png",
                L"é.png", L"Ö.png", L"写真.png"};
  EXPECT_EQ(names, want);
  EXPECT_NE(CompareNames(L"ABC", L"abc"), 0);
  EXPECT_LT(CompareNames(L"abc", L"ABD"), 0);
}

TEST(PictureFilters, TakeThePlugInsFilterTexts) {
  PictureFilters filters({L"*.jpg;*.jpeg", L" *.png ; ;", L"*.BMP", L"", L"IMG_*.RAW"});
  struct Case {
    const wchar_t* name;
    bool want;
  } cases[] = {
      {L"a.jpg", true},   {L"a.JPEG", true},   {L"b.png", true},       {L"c.bmp", true},
      {L"img_1.raw", true}, {L"x.raw", false}, {L"job.ini", false},    {L"a.jpg.txt", false},
      {L"写真.Png", true}, {L"png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.name));
    EXPECT_EQ(filters.Declares(c.name), c.want);
  }
  EXPECT_FALSE(PictureFilters().Declares(L"a.png"));
}

TEST(IsPattern, LooksAtTheLastPartAndAtDoubleStars) {
  struct Case {
    const wchar_t* path;
    bool want;
  } cases[] = {
      {L"C:\\in\\a.png", false},     {L"C:\\in\\*.png", true},      {L"C:\\in\\a?.png", true},
      {L"C:\\in\\**\\*.png", true},  {L"C:\\in\\**\\a.png", true},  {L"C:\\in*\\a.png", false},
      {L"C:\\in\\**", true},         {L"C:/in/*.png", true},        {L"C:\\in\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.path));
    EXPECT_EQ(IsPattern(c.path), c.want);
  }
}

// A made-up file system. Items are handed out in the reverse of the order they were
// added, so that nothing relies on the listing's order.
class FakeLister : public FolderLister {
 public:
  void AddFile(const std::wstring& path, bool hiddenOrSystem = false) { Add(path, false, hiddenOrSystem, false); }
  void AddFolder(const std::wstring& path, bool hiddenOrSystem = false, bool reparsePoint = false) {
    Add(path, true, hiddenOrSystem, reparsePoint);
  }

  // A folder that is there but cannot be listed (access denied).
  void AddLockedFolder(const std::wstring& path) {
    AddFolder(path);
    locked_.insert(Plain(path));
  }

  // Each path is its own file, told apart without case: no other spellings here.
  std::string Key(const std::wstring& path) const override {
    std::wstring folded = Plain(path);
    if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return Utf8FromWide(folded);
  }
  bool IsFolder(const std::wstring& path) const override { return folders_.count(Plain(path)) != 0; }
  bool List(const std::wstring& folder, std::vector<FolderItem>* items) const override {
    auto found = locked_.count(Plain(folder)) ? folders_.end() : folders_.find(Plain(folder));
    if (found == folders_.end()) {
      items->clear();
      return false;
    }
    items->assign(found->second.rbegin(), found->second.rend());
    return true;
  }

 private:
  static std::wstring Plain(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
  }

  void Add(const std::wstring& path, bool folder, bool hiddenOrSystem, bool reparsePoint) {
    size_t cut = path.rfind(L'\\');
    std::wstring parent = path.substr(0, cut);
    if (parent.find(L'\\') != std::wstring::npos && !folders_.count(parent)) AddFolder(parent);
    folders_[parent];  // a drive root
    if (folder) folders_[path];
    FolderItem item;
    item.name = path.substr(cut + 1);
    item.folder = folder;
    item.hiddenOrSystem = hiddenOrSystem;
    item.reparsePoint = reparsePoint;
    folders_[parent].push_back(item);
  }

  std::map<std::wstring, std::vector<FolderItem>> folders_;
  std::set<std::wstring> locked_;
};

// D:\旅行 with pictures at three depths, a note, hidden and system items and a link.
FakeLister TravelTree() {
  FakeLister tree;
  tree.AddFile(L"D:\\旅行\\b.jpg");
  tree.AddFile(L"D:\\旅行\\A.png");
  tree.AddFile(L"D:\\旅行\\メモ.txt");
  tree.AddFile(L"D:\\旅行\\Thumbs.db", true);
  tree.AddFile(L"D:\\旅行\\secret.png", true);
  tree.AddFolder(L"D:\\旅行\\2024");
  tree.AddFile(L"D:\\旅行\\2024\\c.PNG");
  tree.AddFile(L"D:\\旅行\\2024\\a.png");
  tree.AddFolder(L"D:\\旅行\\2024\\서울");
  tree.AddFile(L"D:\\旅行\\2024\\서울\\😀.png");
  tree.AddFolder(L"D:\\旅行\\2023");
  tree.AddFile(L"D:\\旅行\\2023\\x.gif");
  tree.AddFolder(L"D:\\旅行\\.hidden", true);
  tree.AddFile(L"D:\\旅行\\.hidden\\h.png");
  tree.AddFolder(L"D:\\旅行\\link", false, true);
  tree.AddFile(L"D:\\旅行\\link\\l.png");
  tree.AddFolder(L"D:\\旅行\\empty");
  tree.AddFile(L"D:\\旅行\\empty\\readme.txt");
  tree.AddFile(L"E:\\top.png");
  tree.AddFolder(L"E:\\sub");
  tree.AddFile(L"E:\\sub\\s.jpg");
  return tree;
}

struct Want {
  const wchar_t* input;
  const wchar_t* outputSubfolder;
  bool noMatch;
};

void ExpectEntries(const std::vector<ExpandedEntry>& entries, const std::vector<Want>& want) {
  ASSERT_EQ(entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].input, want[i].input);
    EXPECT_EQ(entries[i].outputSubfolder, want[i].outputSubfolder);
    EXPECT_EQ(entries[i].noMatch, want[i].noMatch);
  }
}

const PictureFilters kFilters({L"*.png", L"*.jpg;*.jpeg"});

TEST(ExpandPicturePaths, GivesEachPathItsEntries) {
  struct Case {
    const char* name;
    Names paths;
    std::vector<Want> want;
  } cases[] = {
      {"one file", {L"C:\\in\\a.jpg"}, {{L"C:\\in\\a.jpg", L"", false}}},
      {"a file that is not there is still an entry", {L"C:\\gone.png"}, {{L"C:\\gone.png", L"", false}}},
      {"a folder: files first, then subfolders, each in name order; hidden, system, links and undeclared left out",
       {L"D:\\旅行"},
       {{L"D:\\旅行\\A.png", L"旅行\\", false},
        {L"D:\\旅行\\b.jpg", L"旅行\\", false},
        {L"D:\\旅行\\2024\\a.png", L"旅行\\2024\\", false},
        {L"D:\\旅行\\2024\\c.PNG", L"旅行\\2024\\", false},
        {L"D:\\旅行\\2024\\서울\\😀.png", L"旅行\\2024\\서울\\", false}}},
      {"a folder with its backslash",
       {L"D:\\旅行\\2024\\서울\\"},
       {{L"D:\\旅行\\2024\\서울\\😀.png", L"서울\\", false}}},
      {"a drive root: outputs below the root",
       {L"E:\\"},
       {{L"E:\\top.png", L"", false}, {L"E:\\sub\\s.jpg", L"sub\\", false}}},
      {"a folder without pictures", {L"D:\\旅行\\empty"}, {{L"D:\\旅行\\empty", L"", true}}},
      {"a pattern: files of that folder only, in the output folder itself",
       {L"D:\\旅行\\*.PNG"},
       {{L"D:\\旅行\\A.png", L"", false}}},
      {"a pattern takes any file that matches", {L"D:\\旅行\\*.*"},
       {{L"D:\\旅行\\A.png", L"", false}, {L"D:\\旅行\\b.jpg", L"", false}, {L"D:\\旅行\\メモ.txt", L"", false}}},
      {"a pattern that matches nothing", {L"D:\\旅行\\*.bmp"}, {{L"D:\\旅行\\*.bmp", L"", true}}},
      {"several, in command-line order",
       {L"D:\\旅行\\2023\\x.gif", L"D:\\旅行\\2024\\서울", L"D:\\旅行\\?.jpg"},
       {{L"D:\\旅行\\2023\\x.gif", L"", false},
        {L"D:\\旅行\\2024\\서울\\😀.png", L"서울\\", false},
        {L"D:\\旅行\\b.jpg", L"", false}}},
  };
  FakeLister tree = TravelTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEntries(ExpandPicturePaths(c.paths, kFilters, tree), c.want);
  }
}

TEST(ExpandPicturePaths, HidesTheRunsOwnFoldersRenamesOutputsAndSaysWhatIsLeftOut) {
  FakeLister tree = TravelTree();
  tree.AddFile(L"D:\\旅行\\2024\\変換\\旅行\\a.png");  // a last run's output
  tree.AddFile(L"D:\\旅行\\2024\\変換\\note.txt");
  tree.AddLockedFolder(L"D:\\旅行\\2023\\private");
  std::vector<std::wstring> leftOut;
  PictureListing listing;
  listing.skippedFolders = {L"d:\\旅行\\2024\\変換\\"};
  listing.outputNames = {{L"D:\\旅行", L"旅行 (PNG)"}};
  listing.leftOut = &leftOut;
  ExpectEntries(ExpandPicturePaths({L"D:\\旅行"}, kFilters, tree, listing),
                {{L"D:\\旅行\\A.png", L"旅行 (PNG)\\", false},
                 {L"D:\\旅行\\b.jpg", L"旅行 (PNG)\\", false},
                 {L"D:\\旅行\\2023\\private", L"", false},
                 {L"D:\\旅行\\2024\\a.png", L"旅行 (PNG)\\2024\\", false},
                 {L"D:\\旅行\\2024\\c.PNG", L"旅行 (PNG)\\2024\\", false},
                 {L"D:\\旅行\\2024\\서울\\😀.png", L"旅行 (PNG)\\2024\\서울\\", false}});
  std::vector<std::wstring> wantLeftOut = {L"D:\\旅行\\メモ.txt", L"D:\\旅行\\2023\\x.gif",
                                           L"D:\\旅行\\empty\\readme.txt"};
  EXPECT_EQ(leftOut, wantLeftOut);
  std::vector<ExpandedEntry> locked = ExpandPicturePaths({L"D:\\旅行\\2023\\private"}, kFilters, tree);
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_TRUE(locked[0].unreadable);
  EXPECT_FALSE(locked[0].noMatch);
}

// Records every count it is told, and stops the listing once `stopAt` files are met.
class RecordingWatch : public ListingWatch {
 public:
  explicit RecordingWatch(size_t stopAt) : stopAt_(stopAt) {}
  void Counted(size_t files) override { counts.push_back(files); }
  bool Stopped() const override { return !counts.empty() && counts.back() >= stopAt_; }
  std::vector<size_t> counts;

 private:
  size_t stopAt_;
};

// Every file met is counted once as it comes, pictures and files left out alike (hidden
// and system files are not met); a stopped listing ends at once, also before it opens
// the files it has found to tell them apart.
TEST(ExpandPicturePaths, CountsEachFileMetAndStopsWhenItsWatchSays) {
  const size_t never = static_cast<size_t>(-1);
  struct Case {
    const char* name;
    Names paths;
    size_t stopAt;
    size_t wantLastCount;
    size_t wantEntries;
  } cases[] = {
      {"a folder", {L"D:\\旅行"}, never, 8, 5},
      {"a pattern, then a file", {L"D:\\旅行\\*.*", L"C:\\in\\a.jpg"}, never, 4, 4},
      {"stopped at the third file", {L"D:\\旅行", L"C:\\in\\a.jpg"}, 3, 3, 0},
      {"stopped at a pattern's second file", {L"D:\\旅行\\*.*", L"C:\\in\\a.jpg"}, 2, 2, 0},
      {"stopped at the last file, before any is told apart", {L"D:\\旅行"}, 8, 8, 0},
  };
  FakeLister tree = TravelTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWatch watch(c.stopAt);
    std::vector<std::wstring> leftOut;
    PictureListing listing;
    listing.leftOut = &leftOut;
    listing.watch = &watch;
    std::vector<ExpandedEntry> got = ExpandPicturePaths(c.paths, kFilters, tree, listing);
    ASSERT_FALSE(watch.counts.empty());
    for (size_t i = 0; i < watch.counts.size(); ++i) EXPECT_EQ(watch.counts[i], i + 1) << "one count per file";
    EXPECT_EQ(watch.counts.back(), c.wantLastCount);
    EXPECT_EQ(got.size(), c.wantEntries);
  }
}

TEST(ExtendedLengthPath, LiftsTheLimitOfFullPathsOnly) {
  struct Case {
    const wchar_t* path;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\写真\\2024", L"\\\\?\\C:\\写真\\2024"},
      {L"C:/写真/2024/", L"\\\\?\\C:\\写真\\2024\\"},
      {L"\\\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\a"},
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      {L".\\a", L".\\a"},
      {L"C:\\a\\..\\b", L"C:\\a\\..\\b"},
      {L"a\\b", L"a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(ExtendedLengthPath(c.path), c.want);
  }
  FakeLister tree = TravelTree();
  EXPECT_TRUE(IsAtOrBelow(L"D:\\旅行\\2024", L"d:\\旅行\\", tree));
  EXPECT_TRUE(IsAtOrBelow(L"D:\\旅行\\", L"D:\\旅行", tree));
  EXPECT_FALSE(IsAtOrBelow(L"D:\\旅行記", L"D:\\旅行", tree));
  EXPECT_FALSE(IsAtOrBelow(L"D:\\", L"D:\\旅行", tree));
}

TEST(ExpandPattern, MatchesFilesAndDoubleStarFolders) {
  struct Case {
    const wchar_t* pattern;
    std::vector<Want> want;
  } cases[] = {
      {L"D:\\旅行\\2024\\?.png", {{L"D:\\旅行\\2024\\a.png", L"", false}, {L"D:\\旅行\\2024\\c.PNG", L"", false}}},
      // Folders never match, however the name reads.
      {L"D:\\旅行\\2*", {{L"D:\\旅行\\2*", L"", true}}},
      {L"D:\\旅行\\**\\*.png",
       {{L"D:\\旅行\\A.png", L"", false},
        {L"D:\\旅行\\2024\\a.png", L"2024\\", false},
        {L"D:\\旅行\\2024\\c.PNG", L"2024\\", false},
        {L"D:\\旅行\\2024\\서울\\😀.png", L"2024\\서울\\", false}}},
      {L"D:\\**\\2024\\*.png",
       {{L"D:\\旅行\\2024\\a.png", L"旅行\\2024\\", false}, {L"D:\\旅行\\2024\\c.PNG", L"旅行\\2024\\", false}}},
      {L"D:\\旅行\\**\\서울\\**\\*", {{L"D:\\旅行\\2024\\서울\\😀.png", L"2024\\서울\\", false}}},
      {L"D:\\旅行\\**\\**\\a.png", {{L"D:\\旅行\\A.png", L"", false}, {L"D:\\旅行\\2024\\a.png", L"2024\\", false}}},
      {L"D:\\旅行\\**\\*.bmp", {{L"D:\\旅行\\**\\*.bmp", L"", true}}},
      {L"D:\\無い\\*.png", {{L"D:\\無い\\*.png", L"", true}}},
      {L"D:/旅行/2024/*.png", {{L"D:\\旅行\\2024\\a.png", L"", false}, {L"D:\\旅行\\2024\\c.PNG", L"", false}}},
  };
  FakeLister tree = TravelTree();
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.pattern));
    ExpectEntries(ExpandPattern(c.pattern, tree), c.want);
  }
}

TEST(OutputPathOf, PutsTheTargetsExtensionOnTheName) {
  struct Case {
    ExpandedEntry entry;
    const wchar_t* extension;
    const wchar_t* want;
  } cases[] = {
      {{L"C:\\in\\a.jpg", L"", false}, L"png", L"E:\\出力\\a.png"},
      {{L"D:\\旅行\\2024\\a.jpg", L"旅行\\2024\\", false}, L"png", L"E:\\出力\\旅行\\2024\\a.png"},
      {{L"C:\\in\\archive.tar.gz", L"", false}, L"bmp", L"E:\\出力\\archive.tar.bmp"},
      {{L"C:\\in.d\\noext", L"", false}, L"jpg", L"E:\\出力\\noext.jpg"},
      {{L"C:\\사진\\😀.bmp", L"사진\\", false}, L"jpg", L"E:\\出力\\사진\\😀.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.entry.input));
    EXPECT_EQ(OutputPathOf(L"E:\\出力\\", c.entry.outputSubfolder, c.entry.input, c.extension), c.want);
  }
}

// The real listing on a folder tree with names in several scripts.
class DiskListing : public testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.MakeFolder(L"写真");
    temp_.Write(L"写真\\b.png");
    temp_.Write(L"写真\\A.PNG");
    temp_.Write(L"写真\\memo.txt");
    Hide(temp_.Write(L"写真\\hidden.png"), FILE_ATTRIBUTE_HIDDEN);
    Hide(temp_.Write(L"写真\\system.png"), FILE_ATTRIBUTE_SYSTEM);
    temp_.MakeFolder(L"写真\\사진");
    temp_.Write(L"写真\\사진\\😀.png");
    temp_.MakeFolder(L"写真\\Ünïcode");
    temp_.Write(L"写真\\Ünïcode\\z.jpg");
    Hide(temp_.MakeFolder(L"写真\\隠し"), FILE_ATTRIBUTE_HIDDEN);
    temp_.Write(L"写真\\隠し\\h.png");
    temp_.Write(L"job.ini");
  }

  static void Hide(const std::wstring& path, DWORD attribute) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attribute)) << Trace(path);
    // Wine keeps DOS attributes only where the Unix file system can store them.
    ASSERT_NE(GetFileAttributesW(path.c_str()) & attribute, 0u) << Trace(path) << " did not keep its attribute";
  }

  WideTempFolder temp_;
  std::wstring root_;
};

TEST_F(DiskListing, ListsAFolderInNameOrder) {
  PictureFilters filters({L"*.png", L"*.jpg"});
  std::wstring base = temp_.Path();
  std::vector<ExpandedEntry> entries = ListPicturePaths({root_}, filters);
  ExpectEntries(entries, {{(base + L"写真\\A.PNG").c_str(), L"写真\\", false},
                          {(base + L"写真\\b.png").c_str(), L"写真\\", false},
                          {(base + L"写真\\Ünïcode\\z.jpg").c_str(), L"写真\\Ünïcode\\", false},
                          {(base + L"写真\\사진\\😀.png").c_str(), L"写真\\사진\\", false}});
}

TEST_F(DiskListing, MatchesAPatternAndMakesPathsFull) {
  PictureFilters filters({L"*.png"});
  std::wstring base = temp_.Path();
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  std::vector<ExpandedEntry> entries = ListPicturePaths({L"*.png", L"사진\\😀.png", L"**\\z.*"}, filters);
  ASSERT_TRUE(SetCurrentDirectoryW(previous));
  ExpectEntries(entries, {{(base + L"写真\\A.PNG").c_str(), L"", false},
                          {(base + L"写真\\b.png").c_str(), L"", false},
                          {(base + L"写真\\사진\\😀.png").c_str(), L"", false},
                          {(base + L"写真\\Ünïcode\\z.jpg").c_str(), L"Ünïcode\\", false}});
}

TEST_F(DiskListing, TellsTheCommandLineWhatAPathIs) {
  DiskPathFacts facts(kFilters);
  struct Case {
    std::wstring commandLine;
    RunKind kind;
  } cases[] = {
      {L"\"" + root_ + L"\"", RunKind::PictureRun},
      {L"\"" + root_ + L"\\사진\\😀.png\"", RunKind::PictureRun},
      {L"\"" + temp_.Path() + L"job.ini\"", RunKind::JobRun},
      {L"\"" + root_ + L"\\memo.txt\"", RunKind::JobRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Trace(c.commandLine));
    EXPECT_EQ(PlanCommandLine(c.commandLine, facts).kind, c.kind);
  }
}

TEST_F(DiskListing, MakesAFolderAndTheFoldersAboveIt) {
  struct Case {
    const char* name;
    std::wstring folder;
    bool made;
  } cases[] = {
      {"three missing levels", temp_.Path() + L"出力\\2024\\사진", true},
      {"with its backslash and slashes", temp_.Path() + L"out/a/b\\", true},
      {"already there", root_, true},
      {"below a file", temp_.Path() + L"job.ini\\sub", false},
      {"a file itself", temp_.Path() + L"job.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeFolders(c.folder), c.made);
    EXPECT_EQ(DiskFolderLister().IsFolder(c.folder), c.made);
  }
}

TEST_F(DiskListing, AFolderThatIsNotThereCannotBeListed) {
  std::vector<FolderItem> items(1);
  EXPECT_FALSE(DiskFolderLister().List(temp_.Path() + L"無い", &items));
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(DiskFolderLister().IsFolder(temp_.Path() + L"job.ini"));
  EXPECT_TRUE(DiskFolderLister().IsFolder(root_));
}

}  // namespace
