#include "plugin/plugin_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace {

TEST(NormalisePluginFolder, EndsInExactlyOneBackslash) {
  struct Case { const char* folder; const char* want; } cases[] = {
      {nullptr, ".\\"},
      {"", ".\\"},
      {"C:\\spi", "C:\\spi\\"},
      {"C:\\spi\\", "C:\\spi\\"},
      {"\\spi", ".\\spi\\"},
      {"\\spi\\", ".\\spi\\"},
      {"\\", ".\\"},
      {"spi", "spi\\"},
      // 表 is 0x95 0x5C in CP932: its second byte is not a backslash.
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
      {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
  };
  ASSERT_EQ(GetACP(), 932u) << "the table needs code page 932";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "(null)");
    char dest[MAX_PATH];
    ASSERT_TRUE(NormalisePluginFolder(c.folder, dest, sizeof(dest)));
    EXPECT_STREQ(dest, c.want);
  }
}

TEST(NormalisePluginFolder, RefusesWhatDoesNotFit) {
  char dest[MAX_PATH];
  std::string fits(258, 'a');  // 258 + backslash + NUL = 260
  ASSERT_TRUE(NormalisePluginFolder(fits.c_str(), dest, sizeof(dest)));
  EXPECT_EQ(std::string(dest), fits + "\\");
  std::string tooLong(259, 'a');
  EXPECT_FALSE(NormalisePluginFolder(tooLong.c_str(), dest, sizeof(dest)));
  std::string leading = "\\" + std::string(257, 'a');  // "." in front makes 259, no room for "\"
  EXPECT_FALSE(NormalisePluginFolder(leading.c_str(), dest, sizeof(dest)));
}

// Every form becomes a full path: the loader is handed plug-in paths in this folder.
TEST(PluginSearchFolder, FullPathEndingInOneBackslash) {
  TempFolder temp;
  std::string current = temp.MakeFolder("cur");
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof(saved), saved);
  ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));
  struct Case { const char* folder; std::string want; } cases[] = {
      {nullptr, current},
      {"", current},
      {"spi", current + "spi\\"},
      {"spi\\", current + "spi\\"},
      {"\\spi", current + "spi\\"},
      {".\\spi\\..\\spi", current + "spi\\"},
      {"..", temp.Path()},
      {"C:\\spi", "C:\\spi\\"},
      {"C:\\spi\\", "C:\\spi\\"},
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},  // 表: its 0x5C is no backslash
      {"\x95\x5C", current + "\x95\x5C\\"},
  };
  ASSERT_EQ(GetACP(), 932u) << "the table needs code page 932";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "(null)");
    char dest[MAX_PATH];
    ASSERT_TRUE(PluginSearchFolder(c.folder, dest, sizeof(dest)));
    EXPECT_EQ(std::string(dest), c.want);
  }

  // The full path must fit, not only the text given.
  std::string relative(MAX_PATH - current.size() - 1, 'r');  // with its backslash: 260 bytes
  char dest[MAX_PATH];
  EXPECT_FALSE(PluginSearchFolder(relative.c_str(), dest, sizeof(dest)));
  relative.pop_back();
  ASSERT_TRUE(PluginSearchFolder(relative.c_str(), dest, sizeof(dest)));
  EXPECT_EQ(std::string(dest), current + relative + "\\");
  SetCurrentDirectoryA(saved);
}

}  // namespace
