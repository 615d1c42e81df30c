#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_codec.h"
#include "plugin/plugin_decoder.h"

namespace {

const char kKey[] = "Software\\Tolvanik\\Susie\\Plug-in";
const wchar_t kWideKey[] = L"Software\\Tolvanik\\Susie\\Plug-in";

void RemoveKey() { RegDeleteKeyA(HKEY_CURRENT_USER, kKey); }

// HKEY_CURRENT_USER of this process is redirected to a private key, so that tests
// running beside this one in the same prefix never see these values.
class ReadPluginFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    std::snprintf(name, sizeof(name), "Software\\pelmora-plugin-test-%lu", GetCurrentProcessId());
    private_ = name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_), ERROR_SUCCESS);
    RemoveKey();
  }
  void TearDown() override {
    RemoveKey();
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeA(HKEY_CURRENT_USER, private_.c_str());
  }

 private:
  HKEY root_ = nullptr;
  std::string private_;
};

// Registry data: `bytes` of `data` (-1: all of it with its NUL).
struct Value {
  DWORD type;
  std::wstring data;
  int bytes = -1;
};

void SetValue(const Value& value) {
  DWORD bytes = value.bytes < 0 ? static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t))
                                : static_cast<DWORD>(value.bytes);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kWideKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, L"Path", 0, value.type, reinterpret_cast<const BYTE*>(value.data.c_str()), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::wstring ReadFolder() {
  std::wstring folder = L"untouched";
  ReadPluginFolder(&folder);
  return folder;
}

TEST_F(ReadPluginFolderTest, ValuesAsTheyComeFromTheRegistry) {
  std::wstring folder259 = L"C:\\" + std::wstring(255, L'p') + L"\\";  // 259 units + NUL = 260
  std::wstring text260(260, L'q');
  std::wstring text300(300, L'r');
  const wchar_t number[] = {0x3A43, 0x005C};  // as a DWORD: the bytes of "C:\" and a zero
  struct Case {
    const char* name;
    bool keyExists;
    bool hasValue;
    Value value;
    std::wstring want;
  } cases[] = {
      {"no key", false, false, {}, L""},
      {"key without the value", true, false, {}, L""},
      {"text with its NUL", true, true, {REG_SZ, L"C:\\Susie\\spi\\"}, L"C:\\Susie\\spi\\"},
      {"text without a trailing backslash", true, true, {REG_SZ, L"C:\\Susie"}, L"C:\\Susie"},
      {"text stored without its NUL", true, true, {REG_SZ, L"C:\\Susie\\", 18}, L"C:\\Susie\\"},
      {"an odd last byte is no character", true, true, {REG_SZ, L"C:\\Susie\\", 19}, L"C:\\Susie\\"},
      {"text up to its first NUL", true, true, {REG_SZ, std::wstring(L"C:\\a\0C:\\b", 9), 20}, L"C:\\a"},
      {"259 units and NUL fill the limit", true, true, {REG_SZ, folder259}, folder259},
      {"260 units without a NUL do not fit", true, true, {REG_SZ, text260, 520}, L""},
      {"300 units", true, true, {REG_SZ, text300}, L""},
      {"a number is no folder", true, true, {REG_DWORD, std::wstring(number, 2), 4}, L""},
      {"binary bytes are no folder", true, true, {REG_BINARY, L"C:\\Susie\\"}, L""},
      {"empty text", true, true, {REG_SZ, L""}, L""},
      {"a folder outside the ANSI code page", true, true, {REG_SZ, L"C:\\플러그인\\caf\u00e9\\"},
       L"C:\\플러그인\\caf\u00e9\\"},
      {"REG_SZ is taken as it stands", true, true, {REG_SZ, L"%PELMORA_TEST_SPI%\\x"}, L"%PELMORA_TEST_SPI%\\x"},
      {"REG_EXPAND_SZ is expanded", true, true, {REG_EXPAND_SZ, L"%PELMORA_TEST_SPI%\\x"},
       L"C:\\这门\\\U0001F600\\x"},
      {"REG_EXPAND_SZ that grows past 259 units", true, true, {REG_EXPAND_SZ, L"C:\\%PELMORA_TEST_LONG%"}, L""},
  };
  // Set outside the check: the check's own text is compiled into the ANSI code page.
  const wchar_t* variable = L"C:\\这门\\\U0001F600";
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELMORA_TEST_SPI", variable));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PELMORA_TEST_LONG", std::wstring(257, L'l').c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveKey();
    if (c.hasValue) {
      SetValue(c.value);
    } else if (c.keyExists) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    EXPECT_TRUE(ReadFolder() == c.want) << Utf8FromWide(ReadFolder());
  }
  SetEnvironmentVariableW(L"PELMORA_TEST_SPI", nullptr);
  SetEnvironmentVariableW(L"PELMORA_TEST_LONG", nullptr);
}

TEST_F(ReadPluginFolderTest, NullDestinationDoesNothing) {
  SetValue({REG_SZ, L"C:\\Susie\\"});
  ReadPluginFolder(nullptr);  // must simply return
  EXPECT_TRUE(ReadFolder() == L"C:\\Susie\\");
}

// A key that the user may read but not change: opening it for all access would fail.
TEST_F(ReadPluginFolderTest, ReadOnlyKeyIsRead) {
  SetValue({REG_SZ, L"C:\\Susie\\"});
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // Owner-free DACL: everyone may read, nobody may write.
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  char aclBytes[256];
  ACL* acl = reinterpret_cast<ACL*>(aclBytes);
  InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION);
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | READ_CONTROL | WRITE_DAC, everyone);
  SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY probe = nullptr;
  LONG allAccess = RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &probe);
  if (allAccess == ERROR_SUCCESS) RegCloseKey(probe);
  EXPECT_TRUE(ReadFolder() == L"C:\\Susie\\");

  // Give write access back so that the key can be removed.
  HKEY restore = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, WRITE_DAC, &restore) == ERROR_SUCCESS) {
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    RegSetKeySecurity(restore, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(restore);
  }
  FreeSid(everyone);
  EXPECT_EQ(allAccess, ERROR_ACCESS_DENIED) << "the key was not read-only, so this shows nothing";
}

}  // namespace
