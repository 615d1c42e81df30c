#include "run/base_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/text_codec.h"

namespace {

// These cases are written in the program's own code page (932).
std::wstring W(const std::string& text) { return WideFromAnsi(text); }
std::string A(const std::wstring& text) { return AnsiFromWide(text); }

TEST(SplitRegistryName, CutsRootSubkeyAndValueName) {
  struct Case {
    std::string name;
    std::string root, subkey, valueName;
  } cases[] = {
      {"HKEY_CURRENT_USER\\Software\\Example\\Viewer\\ImageFolder", "HKEY_CURRENT_USER",
       "Software\\Example\\Viewer", "ImageFolder"},
      {"HKEY_CURRENT_USER\\Software\\Example\\", "HKEY_CURRENT_USER", "Software\\Example", ""},
      {"HKEY_LOCAL_MACHINE\\Software\\Value", "HKEY_LOCAL_MACHINE", "Software", "Value"},
      {"HKEY_USERS\\Value", "HKEY_USERS", "", "Value"},
      {"HKEY_USERS\\", "HKEY_USERS", "", ""},
      {"hkcu\\a\\b", "hkcu", "a", "b"},
      {"\\a\\b", "", "a", "b"},
      // Shift-JIS names whose second byte is 0x5C stay whole: 表, ソ.
      {"HKEY_CURRENT_USER\\Software\\\x95\x5C\\\x83\x5C", "HKEY_CURRENT_USER",
       "Software\\\x95\x5C", "\x83\x5C"},
      {"HKEY_CURRENT_USER\\\x83\x5C\x83\x74\x83\x67\\Path", "HKEY_CURRENT_USER",
       "\x83\x5C\x83\x74\x83\x67", "Path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryName parts;
    ASSERT_TRUE(SplitRegistryName(W(c.name), &parts));
    EXPECT_EQ(A(parts.root), c.root);
    EXPECT_EQ(A(parts.subkey), c.subkey);
    EXPECT_EQ(A(parts.valueName), c.valueName);
  }
}

TEST(SplitRegistryName, RefusesNamesWithoutBackslashOrTooLong) {
  RegistryName parts;
  EXPECT_FALSE(SplitRegistryName(L"", &parts));
  EXPECT_FALSE(SplitRegistryName(L"HKEY_CURRENT_USER", &parts));
  // 表 alone: its 0x5C is no backslash.
  EXPECT_FALSE(SplitRegistryName(W("HKEY_CURRENT_USER\x95\x5C"), &parts));
  std::string fits = "HKEY_CURRENT_USER\\" + std::string(259 - 18, 'k');
  EXPECT_TRUE(SplitRegistryName(W(fits), &parts));
  std::string tooLong = fits + "k";
  EXPECT_FALSE(SplitRegistryName(W(tooLong), &parts));
}

TEST(FindRootKey, SevenNamesInAnyLetterCaseAndNoShortForms) {
  struct Case {
    const char* name;
    HKEY key;  // null: no match
  } cases[] = {
      {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKEY_USERS", HKEY_USERS},
      {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
      {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {"HKEY_DYN_DATA", HKEY_DYN_DATA},
      {"hkey_local_machine", HKEY_LOCAL_MACHINE}, {"Hkey_Current_User", HKEY_CURRENT_USER},
      {"HKCU", nullptr}, {"HKLM", nullptr}, {"HKEY_CURRENT_USER ", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    EXPECT_EQ(FindRootKey(W(c.name), &key), c.key != nullptr);
    EXPECT_EQ(key, c.key);
  }
}

// A scratch key under HKEY_CURRENT_USER with the values the table reads, removed at the end.
class RegistryFolderTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\PelmoraRunTest\\Folders";

  void SetUp() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\PelmoraRunTest");
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\PelmoraRunTest");
  }
  void Set(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
};

TEST_F(RegistryFolderTest, ReadsOnlyStringValuesThatFit) {
  std::string fits(259, 'f');       // 259 characters and the NUL: 260 bytes
  std::string tooLong(260, 'l');    // 261 bytes with the NUL
  std::string hyou = "C:\\\x95\x5C";
  Set("Images", REG_SZ, std::string("C:\\Images") + '\0');
  Set("WithBackslash", REG_SZ, std::string("C:\\Images\\") + '\0');
  Set("Empty", REG_SZ, std::string(1, '\0'));
  Set("NoNul", REG_SZ, "C:\\NoNul");
  Set("Hyou", REG_SZ, hyou + '\0');
  Set("Fits", REG_SZ, fits + '\0');
  Set("TooLong", REG_SZ, tooLong + '\0');
  Set("FillsWithoutNul", REG_SZ, tooLong);  // 260 bytes, but no room for the NUL
  Set("FitsWithoutNul", REG_SZ, fits);
  Set("Expand", REG_EXPAND_SZ, std::string("%TEMP%") + '\0');
  Set("Number", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  Set("", REG_SZ, std::string("C:\\Default") + '\0');

  struct Case {
    std::string name;
    RegistryFolderResult result;
    std::string folder;
  } cases[] = {
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Images", RegistryFolderResult::Read,
       "C:\\Images"},
      {"hkey_current_user\\Software\\PelmoraRunTest\\Folders\\Images", RegistryFolderResult::Read,
       "C:\\Images"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\WithBackslash",
       RegistryFolderResult::Read, "C:\\Images\\"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Empty", RegistryFolderResult::Read, ""},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\NoNul", RegistryFolderResult::Read,
       "C:\\NoNul"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Hyou", RegistryFolderResult::Read, hyou},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Fits", RegistryFolderResult::Read, fits},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\", RegistryFolderResult::Read,
       "C:\\Default"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\FitsWithoutNul", RegistryFolderResult::Read,
       fits},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\TooLong",
       RegistryFolderResult::CannotRead, "untouched"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\FillsWithoutNul",
       RegistryFolderResult::CannotRead, "untouched"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Missing",
       RegistryFolderResult::CannotRead, "untouched"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Expand",
       RegistryFolderResult::WrongType, "untouched"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\Folders\\Number",
       RegistryFolderResult::WrongType, "untouched"},
      {"HKEY_CURRENT_USER\\Software\\PelmoraRunTest\\NoSuchKey\\Images",
       RegistryFolderResult::CannotOpen, "untouched"},
      {"HKCU\\Software\\PelmoraRunTest\\Folders\\Images", RegistryFolderResult::CannotOpen,
       "untouched"},
      {"HKEY_CURRENT_USER", RegistryFolderResult::CannotOpen, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring folder = L"untouched";
    EXPECT_EQ(ReadRegistryFolder(W(c.name), &folder), c.result);
    EXPECT_EQ(A(folder), c.folder);
  }
}

}  // namespace
