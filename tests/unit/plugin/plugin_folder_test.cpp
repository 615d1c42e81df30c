#include "plugin/plugin_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
