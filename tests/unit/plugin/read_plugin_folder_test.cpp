#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/plugin_decoder.h"

namespace {

const char kKey[] = "Software\\Tolvanik\\Susie\\Plug-in";

void RemoveKey() { RegDeleteKeyA(HKEY_CURRENT_USER, kKey); }

void SetValue(DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Path", 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  RegCloseKey(key);
}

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

TEST_F(ReadPluginFolderTest, ValuesAsTheyComeFromTheRegistry) {
  std::string folder259 = "C:\\" + std::string(255, 'p') + "\\";  // 259 bytes + NUL = 260
  std::string text260(260, 'q');
  std::string text300(300, 'r');
  DWORD number = 0x5C3A43;  // the bytes of "C:\" and a zero
  struct Case {
    const char* name;
    bool keyExists;
    DWORD type;
    const void* data;
    DWORD bytes;
    std::string want;
  } cases[] = {
      {"no key", false, 0, nullptr, 0, ""},
      {"key without the value", true, 0, nullptr, 0, ""},
      {"text with its NUL", true, REG_SZ, "C:\\Susie\\spi\\", 14, "C:\\Susie\\spi\\"},
      {"text without a trailing backslash", true, REG_SZ, "C:\\Susie", 9, "C:\\Susie"},
      {"text stored without its NUL", true, REG_SZ, "C:\\Susie\\", 9, "C:\\Susie\\"},
      {"259 bytes and NUL fill the buffer", true, REG_SZ, folder259.c_str(), 260, folder259},
      {"260 bytes without room for a NUL are cut to 259", true, REG_BINARY, text260.data(), 260,
       text260.substr(0, 259)},
      {"300 bytes", true, REG_SZ, text300.c_str(), 301, ""},
      {"a number is taken as its bytes", true, REG_DWORD, &number, sizeof(number), "C:\\"},
      {"binary bytes are taken as text", true, REG_BINARY, "C:\\Susie\\", 10, "C:\\Susie\\"},
      {"empty text", true, REG_SZ, "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveKey();
    if (c.keyExists) {
      if (c.data) {
        SetValue(c.type, c.data, c.bytes);
      } else {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
      }
    }
    char destination[MAX_PATH + 16];
    std::memset(destination, 'X', sizeof(destination));
    ReadPluginFolder(destination);
    ASSERT_NE(std::memchr(destination, '\0', MAX_PATH), nullptr) << "no NUL inside 260 bytes";
    EXPECT_EQ(std::string(destination), c.want);
    EXPECT_EQ(destination[MAX_PATH], 'X') << "wrote past 260 bytes";
  }
}

TEST_F(ReadPluginFolderTest, NullDestinationDoesNothing) {
  SetValue(REG_SZ, "C:\\Susie\\", 10);
  ReadPluginFolder(nullptr);  // must simply return
  char destination[MAX_PATH];
  ReadPluginFolder(destination);
  EXPECT_STREQ(destination, "C:\\Susie\\");
}

// A key that the user may read but not change: opening it for all access would fail.
TEST_F(ReadPluginFolderTest, ReadOnlyKeyIsRead) {
  SetValue(REG_SZ, "C:\\Susie\\", 10);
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
  char destination[MAX_PATH];
  ReadPluginFolder(destination);
  EXPECT_STREQ(destination, "C:\\Susie\\");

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
