#include "common/path_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Shift-JIS characters whose second byte is 0x5C ("\").
const char kHyou[] = "\x95\x5C";  // 表
const char kSo[] = "\x83\x5C";    // ソ

TEST(PathText, RunsUnderCodePage932) { ASSERT_EQ(GetACP(), 932u); }

TEST(PathText, TrailingBackslashIsJudgedByCharacter) {
  std::string hyou = std::string("C:\\") + kHyou;
  struct Case { std::string text; bool ends; } cases[] = {
      {"", false}, {"\\", true}, {"C:\\a", false}, {"C:\\a\\", true},
      {hyou, false}, {hyou + "\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EndsInBackslash(c.text.c_str()), c.ends);
  }
}

TEST(PathText, AppendBackslashIfMissing) {
  char text[8] = "C:\\a";
  ASSERT_TRUE(AppendBackslashIfMissing(text, sizeof text));
  EXPECT_STREQ(text, "C:\\a\\");
  ASSERT_TRUE(AppendBackslashIfMissing(text, sizeof text));
  EXPECT_STREQ(text, "C:\\a\\");
  char empty[2] = "";
  ASSERT_TRUE(AppendBackslashIfMissing(empty, sizeof empty));
  EXPECT_STREQ(empty, "\\");
  char full[3] = "ab";
  EXPECT_FALSE(AppendBackslashIfMissing(full, sizeof full));
  EXPECT_STREQ(full, "ab");
}

TEST(PathText, BoundedCopyAndAppendLeaveDestUntouchedWhenTooLong) {
  char dest[4] = "xy";
  EXPECT_FALSE(CopyText(dest, sizeof dest, "abcd"));
  EXPECT_STREQ(dest, "xy");
  EXPECT_TRUE(CopyText(dest, sizeof dest, "abc"));
  EXPECT_STREQ(dest, "abc");
  char two[4] = "ab";
  EXPECT_FALSE(AppendText(two, sizeof two, "cd"));
  EXPECT_STREQ(two, "ab");
  EXPECT_TRUE(AppendText(two, sizeof two, "c"));
  EXPECT_STREQ(two, "abc");
}

TEST(PathText, FileNamePartAndLastDot) {
  std::string soFolder = std::string("dir\\") + kSo + "\\x.png";
  std::string soName = std::string("a\\") + kSo + ".png";
  struct Case { std::string path; std::string name; std::string afterDot; } cases[] = {
      {"a.jpg", "a.jpg", "jpg"},
      {"photos\\a.b.jpg", "a.b.jpg", "jpg"},
      {"photos/sub/a.gif", "a.gif", "gif"},
      {"C:a.bmp", "a.bmp", "bmp"},
      {"C:\\x\\..\\y\\README", "README", ""},
      {"..\\..\\evil.png", "evil.png", "png"},
      {soFolder, "x.png", "png"},
      {soName, std::string(kSo) + ".png", "png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* name = FileNamePart(c.path.c_str());
    EXPECT_EQ(std::string(name), c.name);
    const char* dot = FindLastDot(name);
    EXPECT_EQ(dot ? std::string(dot + 1) : std::string(), c.afterDot);
  }
}

TEST(PathText, BackslashSearchSkipsSecondBytes) {
  std::string key = std::string("HKEY_CURRENT_USER\\Software\\") + kHyou + "\\Value";
  const char* first = FindFirstBackslash(key.c_str());
  const char* last = FindLastBackslash(key.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(first - key.c_str(), 17);
  EXPECT_STREQ(last + 1, "Value");
  std::string onlyHyou = kHyou;
  EXPECT_EQ(FindLastBackslash(onlyHyou.c_str()), nullptr);
}

}  // namespace
