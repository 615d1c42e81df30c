#include "run/target_table.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_codec.h"

namespace {

TEST(FindTarget, MatchesTheFourNamesWholeAndCaseSensitively) {
  struct Case {
    const char* convertTo;
    const char* extension;  // null: no target
  } cases[] = {
      {"BMP", "bmp"}, {"PNG", "png"}, {"JPEG", "jpg"}, {"JPG", "jpg"},
      {"png", nullptr}, {"PNG ", nullptr}, {" BMP", nullptr}, {"", nullptr},
      {"GIF", nullptr}, {"JPE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convertTo);
    const Target* target = FindTarget(c.convertTo);
    if (!c.extension) {
      EXPECT_EQ(target, nullptr);
      continue;
    }
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(AnsiFromWide(target->extension), c.extension);
  }
  EXPECT_EQ(FindTarget("BMP")->writer, WriterKind::Bmp);
  EXPECT_EQ(FindTarget("PNG")->writer, WriterKind::Png);
  EXPECT_EQ(FindTarget("JPEG")->writer, WriterKind::Jpeg);
  EXPECT_EQ(FindTarget("JPG")->writer, WriterKind::Jpeg);
}

// Shift-JIS characters whose second byte is 0x5C ("\").
const std::string kHyou = "\x95\x5C";  // 表
const std::string kSo = "\x83\x5C";    // ソ

TEST(BuildOutputPath, TakesTheFileNameAndReplacesItsLastExtension) {
  struct Case {
    std::string entry;
    std::string extension;
    std::string output;
  } cases[] = {
      {"a.jpg", "png", "C:\\out\\a.png"},
      {"photos\\a.b.jpg", "png", "C:\\out\\a.b.png"},
      {"README", "bmp", "C:\\out\\README.bmp"},
      {"..\\up\\x.gif", "bmp", "C:\\out\\x.bmp"},
      {"sub/dir/y.gif", "jpg", "C:\\out\\y.jpg"},
      {"sub\\mixed/z.tar.gz", "png", "C:\\out\\z.tar.png"},
      {"C:a.gif", "bmp", "C:\\out\\a.bmp"},
      {"D:\\pics\\b.png", "bmp", "C:\\out\\b.bmp"},
      {"dir.d\\noext", "png", "C:\\out\\noext.png"},
      {".hidden", "png", "C:\\out\\.png"},
      // A 0x5C second byte is no folder separator.
      {kHyou + ".gif", "png", "C:\\out\\" + kHyou + ".png"},
      {"dir\\" + kSo + ".gif", "bmp", "C:\\out\\" + kSo + ".bmp"},
      {kSo + "\\" + kHyou, "bmp", "C:\\out\\" + kHyou + ".bmp"},
      {"a." + kHyou + "\\b", "png", "C:\\out\\b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::wstring out;
    ASSERT_TRUE(BuildOutputPath(L"C:\\out\\", WideFromAnsi(c.entry), WideFromAnsi(c.extension).c_str(), &out));
    EXPECT_EQ(AnsiFromWide(out), c.output);
  }
}

TEST(BuildOutputPath, RefusesAPathThatDoesNotFit) {
  // 259 UTF-16 units and the terminator fit; one more does not.
  const std::wstring folder = L"C:\\o\\";
  std::wstring out = L"untouched";
  EXPECT_TRUE(BuildOutputPath(folder, std::wstring(250, L'n') + L".gif", L"png", &out));
  EXPECT_EQ(out.size(), 259u);
  out = L"untouched";
  EXPECT_FALSE(BuildOutputPath(folder, std::wstring(251, L'n') + L".gif", L"png", &out));
  EXPECT_TRUE(out == L"untouched");
  // Names outside the code page are kept as they are.
  ASSERT_TRUE(BuildOutputPath(folder, L"\uD55C\\caf\u00E9 \U0001F600.jpg", L"png", &out));
  EXPECT_TRUE(out == L"C:\\o\\caf\u00E9 \U0001F600.png");
}

TEST(ParseQuality, AcceptsWholeNumbersFrom1To100) {
  struct Case {
    const char* text;
    bool valid;
    int quality;
  } cases[] = {
      {"1", true, 1}, {"90", true, 90}, {"100", true, 100}, {"075", true, 75},
      {"0", false, 0}, {"101", false, 0}, {"", false, 0}, {"-5", false, 0},
      {"+5", false, 0}, {"85 ", false, 0}, {" 85", false, 0}, {"8.5", false, 0},
      {"high", false, 0}, {"99999999999999999999", false, 0}, {"50x", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int quality = -1;
    EXPECT_EQ(ParseQuality(c.text, &quality), c.valid);
    EXPECT_EQ(quality, c.valid ? c.quality : -1);
  }
}

}  // namespace
