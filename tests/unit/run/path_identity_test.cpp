#include "run/path_identity.h"

#include <gtest/gtest.h>

#include "run/made_disk.h"

namespace {

// "Photos Album 2024" under its long name, its 8.3 name, a "\\?\" form, a drive mapped to
// a folder, and a spelling with a trailing dot and blank.
MadeDisk PhotoDisk() {
  MadeDisk disk;
  disk.AddFolder(L"C:\\x\\Photos Album 2024\\out");
  disk.AddFile(L"C:\\x\\Photos Album 2024\\a.bmp");
  disk.AddFolder(L"C:\\x\\Photos Album 2024 old");
  disk.AddFolder(L"C:\\card\\DCIM");
  disk.AddSpelling(L"C:\\rvdata\\PHOT~WYK", L"C:\\x\\Photos Album 2024");
  disk.AddSpelling(L"\\\\?\\C:", L"C:");
  disk.AddSpelling(L"E:", L"C:\\card");
  disk.AddSpelling(L"C:\\x\\Photos Album 2024. ", L"C:\\x\\Photos Album 2024");
  return disk;
}

TEST(IsAtOrBelow, DecidesByIdentityNotBySpelling) {
  struct Case {
    const char* name;
    const wchar_t* path;
    const wchar_t* folder;
    bool want;
  } cases[] = {
      {"the folder itself", L"C:\\x\\Photos Album 2024", L"C:\\x\\Photos Album 2024\\", true},
      {"below it, in another case", L"c:\\X\\PHOTOS ALBUM 2024\\out\\new", L"C:\\x\\Photos Album 2024", true},
      {"below its 8.3 name", L"C:\\rvdata\\PHOT~WYK\\out", L"C:\\x\\Photos Album 2024", true},
      {"its 8.3 name below its long one", L"C:\\x\\Photos Album 2024\\out", L"C:\\rvdata\\PHOT~WYK", true},
      {"the extended form", L"\\\\?\\C:\\x\\Photos Album 2024\\out", L"C:\\x\\Photos Album 2024", true},
      {"a trailing dot and blank", L"C:\\x\\Photos Album 2024. \\out", L"C:\\x\\Photos Album 2024", true},
      {"a mapped drive's root is the folder it maps", L"E:\\", L"C:\\card", true},
      {"below a mapped drive", L"E:\\DCIM\\out", L"C:\\card\\", true},
      {"a name that begins like it", L"C:\\x\\Photos Album 2024 old", L"C:\\x\\Photos Album 2024", false},
      {"its parent is not below it", L"C:\\x", L"C:\\x\\Photos Album 2024", false},
      {"another drive", L"D:\\x\\Photos Album 2024", L"C:\\x\\Photos Album 2024", false},
      {"folders that are not there, by their long form", L"C:\\y\\out", L"c:\\Y", true},
      {"below a root", L"C:\\x\\Photos Album 2024\\out", L"C:\\", true},
  };
  MadeDisk made = PhotoDisk();
  const OutputFacts& disk = made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAtOrBelow(c.path, c.folder, disk), c.want);
  }
  EXPECT_TRUE(SameFile(L"C:\\rvdata\\PHOT~WYK\\a.bmp", L"c:\\x\\photos album 2024\\A.BMP", disk));
  EXPECT_FALSE(SameFile(L"C:\\x\\b.bmp", L"C:\\x\\Photos Album 2024\\a.bmp", disk));
}

TEST(ParentFolder, WalksUpToTheRootInEveryForm) {
  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
    bool root;
  } cases[] = {
      {L"C:\\a\\b", L"C:\\a\\", false},
      {L"C:\\a\\b\\", L"C:\\a\\", false},
      {L"C:\\a", L"C:\\", false},
      {L"C:\\", L"", true},
      {L"C:", L"", true},
      {L"\\\\?\\C:\\a", L"\\\\?\\C:\\", false},
      {L"\\\\?\\C:\\", L"", true},
      {L"\\\\server\\share\\a\\b", L"\\\\server\\share\\a\\", false},
      {L"\\\\server\\share\\a", L"\\\\server\\share\\", false},
      {L"\\\\server\\share", L"", true},
      {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\", false},
      {L"\\\\?\\UNC\\server\\share\\", L"", true},
      {L"a\\b", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(ParentFolder(c.path), c.parent);
    EXPECT_EQ(IsRootFolder(c.path), c.root);
  }
}

}  // namespace
