#include "plugin/plugin_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "support/temp_folder.h"

namespace {

TEST(NormalisePluginFolder, EndsInExactlyOneBackslash) {
  struct Case { const wchar_t* folder; const wchar_t* want; } cases[] = {
      {nullptr, L".\\"},
      {L"", L".\\"},
      {L"C:\\spi", L"C:\\spi\\"},
      {L"C:\\spi\\", L"C:\\spi\\"},
      {L"\\spi", L".\\spi\\"},
      {L"\\spi\\", L".\\spi\\"},
      {L"\\", L".\\"},
      {L"spi", L"spi\\"},
      // 表 is 0x95 0x5C in CP932: its second byte was never a backslash.
      {L"C:\\表", L"C:\\表\\"},
      {L"C:\\表\\", L"C:\\表\\"},
      {L"C:\\플러그인", L"C:\\플러그인\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? Utf8FromWide(c.folder) : "(null)");
    wchar_t dest[MAX_PATH];
    ASSERT_TRUE(NormalisePluginFolder(c.folder, dest, MAX_PATH));
    EXPECT_STREQ(dest, c.want);
  }
}

TEST(NormalisePluginFolder, RefusesWhatDoesNotFit) {
  wchar_t dest[MAX_PATH];
  std::wstring fits(258, L'a');  // 258 + backslash + NUL = 260
  ASSERT_TRUE(NormalisePluginFolder(fits.c_str(), dest, MAX_PATH));
  EXPECT_TRUE(std::wstring(dest) == fits + L"\\");
  std::wstring tooLong(259, L'a');
  EXPECT_FALSE(NormalisePluginFolder(tooLong.c_str(), dest, MAX_PATH));
  std::wstring leading = L"\\" + std::wstring(257, L'a');  // "." in front makes 259, no room for "\"
  EXPECT_FALSE(NormalisePluginFolder(leading.c_str(), dest, MAX_PATH));
}

// Every form becomes a full path: the loader is handed plug-in paths in this folder.
TEST(PluginSearchFolder, FullPathEndingInOneBackslash) {
  TempFolder temp;
  std::wstring current = WideFromAnsi(temp.MakeFolder("cur"));
  std::wstring parent = WideFromAnsi(temp.Path());
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  struct Case { const wchar_t* folder; std::wstring want; } cases[] = {
      {nullptr, current},
      {L"", current},
      {L"spi", current + L"spi\\"},
      {L"spi\\", current + L"spi\\"},
      {L"\\spi", current + L"spi\\"},
      {L".\\spi\\..\\spi", current + L"spi\\"},
      {L"..", parent},
      {L"C:\\spi", L"C:\\spi\\"},
      {L"C:\\spi\\", L"C:\\spi\\"},
      {L"C:\\表", L"C:\\表\\"},
      {L"表", current + L"表\\"},
      {L"这门\\\U0001F600", current + L"这门\\\U0001F600\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? Utf8FromWide(c.folder) : "(null)");
    wchar_t dest[MAX_PATH];
    ASSERT_TRUE(PluginSearchFolder(c.folder, dest, MAX_PATH));
    EXPECT_TRUE(std::wstring(dest) == c.want) << Utf8FromWide(dest);
  }

  // The full path must fit, not only the text given.
  std::wstring relative(MAX_PATH - current.size() - 1, L'r');  // with its backslash: 260 units
  wchar_t dest[MAX_PATH];
  EXPECT_FALSE(PluginSearchFolder(relative.c_str(), dest, MAX_PATH));
  relative.pop_back();
  ASSERT_TRUE(PluginSearchFolder(relative.c_str(), dest, MAX_PATH));
  EXPECT_TRUE(std::wstring(dest) == current + relative + L"\\");
  SetCurrentDirectoryW(saved);
}

// The head of a PE file: the DOS header pointing at the PE signature and file header.
std::string PeHead(WORD machine, WORD characteristics) {
  const LONG peOffset = 0x80;
  std::string bytes(peOffset + 4 + sizeof(IMAGE_FILE_HEADER) + 64, '\0');
  IMAGE_DOS_HEADER dos = {};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = peOffset;
  std::memcpy(&bytes[0], &dos, sizeof(dos));
  DWORD signature = IMAGE_NT_SIGNATURE;
  std::memcpy(&bytes[peOffset], &signature, sizeof(signature));
  IMAGE_FILE_HEADER file = {};
  file.Machine = machine;
  file.Characteristics = characteristics;
  std::memcpy(&bytes[peOffset + 4], &file, sizeof(file));
  return bytes;
}

TEST(PluginKindOf, TheExtensionNamesTheKind) {
  struct Case { const wchar_t* path; PluginKind want; } cases[] = {
      {L"C:\\spi\\ifpng.spi", PluginKind::Bits32},
      {L"C:\\spi\\IFPNG.SPI", PluginKind::Bits32},
      {L"C:\\spi\\ifpng.sph", PluginKind::Bits64},
      {L"C:\\spi\\ifpng.SpH", PluginKind::Bits64},
      {L"C:\\spi.sph\\ifpng.spi", PluginKind::Bits32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.path));
    EXPECT_EQ(PluginKindOf(c.path), c.want);
  }
}

TEST(PluginMachineMatches, OnlyADllForTheKindsMachine) {
  const WORD dll = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
  std::string notPe = PeHead(IMAGE_FILE_MACHINE_I386, dll);
  notPe[0x80] = 'X';
  std::string noMz = PeHead(IMAGE_FILE_MACHINE_I386, dll);
  noMz[0] = 'Z';
  std::string negative = PeHead(IMAGE_FILE_MACHINE_I386, dll);
  const LONG minusFour = -4;
  std::memcpy(&negative[offsetof(IMAGE_DOS_HEADER, e_lfanew)], &minusFour, sizeof(minusFour));
  struct Case {
    const char* name;
    std::string bytes;
    bool bits32;
    bool bits64;
  } cases[] = {
      {"i386 dll", PeHead(IMAGE_FILE_MACHINE_I386, dll), true, false},
      {"amd64 dll", PeHead(IMAGE_FILE_MACHINE_AMD64, dll), false, true},
      {"arm64 dll", PeHead(0xAA64, dll), false, false},
      {"i386 exe", PeHead(IMAGE_FILE_MACHINE_I386, IMAGE_FILE_EXECUTABLE_IMAGE), false, false},
      {"no PE signature", notPe, false, false},
      {"no MZ", noMz, false, false},
      {"PE header past the end", PeHead(IMAGE_FILE_MACHINE_I386, dll).substr(0, 0x84), false, false},
      {"negative offset", negative, false, false},
      {"empty", "", false, false},
      {"text", "00IN plug-in", false, false},
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = WideFromAnsi(temp.Write("p.bin", c.bytes));
    EXPECT_EQ(PluginMachineMatches(path, PluginKind::Bits32), c.bits32);
    EXPECT_EQ(PluginMachineMatches(path, PluginKind::Bits64), c.bits64);
  }
  EXPECT_FALSE(PluginMachineMatches(WideFromAnsi(temp.PathOf("missing.spi")), PluginKind::Bits32));
}

TEST(ListPluginFiles, TheKindsThisProgramTakesInTheFoldersOrder) {
  TempFolder temp;
  for (const char* name : {"b.sph", "a.spi", "c.SPI", "d.SpH", "e.spx", "f.sp", "g.dll"}) {
    temp.Write(name, "");
  }
  std::wstring folder = WideFromAnsi(temp.Path());
  // The folder's own order, whatever it is, with the names this program takes.
  std::vector<std::wstring> listed;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    std::wstring name = found.cFileName;
    bool spi = name == L"a.spi" || name == L"c.SPI";
    bool sph = name == L"b.sph" || name == L"d.SpH";
#ifdef _WIN64
    if (spi || sph) listed.push_back(folder + name);
#else
    (void)sph;
    if (spi) listed.push_back(folder + name);
#endif
  } while (FindNextFileW(search, &found));
  FindClose(search);

  std::vector<std::wstring> paths;
  ListPluginFiles(folder.c_str(), &paths);
  EXPECT_TRUE(paths == listed) << paths.size() << " listed, want " << listed.size();
}

}  // namespace
