#include "common/text_codec.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const char* Name(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Ansi: return "Ansi";
    case TextEncoding::Utf8: return "Utf8";
    case TextEncoding::Utf16Le: return "Utf16Le";
    case TextEncoding::Utf16Be: return "Utf16Be";
  }
  return "?";
}

TEST(TextCodec, EncodingIsChosenFromTheWholeFile) {
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding want;
    size_t bom;
  } cases[] = {
      {"utf8_bom", "\xEF\xBB\xBF[global]", TextEncoding::Utf8, 3},
      {"utf8_bom_only", "\xEF\xBB\xBF", TextEncoding::Utf8, 3},
      {"utf16le_bom", std::string("\xFF\xFE[\0", 4), TextEncoding::Utf16Le, 2},
      {"utf16be_bom", std::string("\xFE\xFF\0[", 4), TextEncoding::Utf16Be, 2},
      {"utf8_without_bom", "File0001=\xE5\x86\x99\xE7\x9C\x9F.jpg", TextEncoding::Utf8, 0},  // 写真
      {"utf8_four_bytes", "a=\xF0\x9F\x98\x80", TextEncoding::Utf8, 0},                       // emoji
      {"pure_ascii", "[global]\r\nConfType=Pelmora\r\n", TextEncoding::Ansi, 0},
      {"empty", "", TextEncoding::Ansi, 0},
      {"shift_jis", "File0001=\x8E\xCA\x90\x5E.jpg", TextEncoding::Ansi, 0},  // 写真 in CP932
      {"shift_jis_valid_looking_pair", "a=\x82\xA0", TextEncoding::Ansi, 0},  // あ
      {"cut_at_the_end", "a=\xE5\x86", TextEncoding::Ansi, 0},
      {"overlong_slash", "a=\xC0\xAF", TextEncoding::Ansi, 0},
      {"overlong_three_bytes", "a=\xE0\x80\xAF", TextEncoding::Ansi, 0},
      {"surrogate", "a=\xED\xA0\x80", TextEncoding::Ansi, 0},
      {"above_unicode", "a=\xF4\x90\x80\x80", TextEncoding::Ansi, 0},
      {"lone_continuation", "a=\x80", TextEncoding::Ansi, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t bom = 99;
    TextEncoding got = DetectTextEncoding(c.bytes.data(), c.bytes.size(), &bom);
    EXPECT_STREQ(Name(got), Name(c.want));
    EXPECT_EQ(bom, c.bom);
  }
}

TEST(TextCodec, Utf16BytesBecomeUtf8) {
  // "a写😀" little- and big-endian, then a lone high surrogate and an odd last byte.
  const std::string le("a\0\x99\x51\x3D\xD8\x00\xDE", 8);
  const std::string be("\0a\x51\x99\xD8\x3D\xDE\x00", 8);
  const std::string want = "a\xE5\x86\x99\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8FromUtf16Bytes(le.data(), le.size(), false), want);
  EXPECT_EQ(Utf8FromUtf16Bytes(be.data(), be.size(), true), want);
  const std::string lone("\x3D\xD8" "b\0" "c", 5);
  EXPECT_EQ(Utf8FromUtf16Bytes(lone.data(), lone.size(), false), "\xEF\xBF\xBD" "b");
}

TEST(TextCodec, ValuesDecodeFromTheirFilesEncoding) {
  EXPECT_EQ(WideFromFileText("\xE5\x86\x99\xE7\x9C\x9F", TextEncoding::Utf8), L"写真");
  EXPECT_EQ(WideFromFileText("\x8E\xCA\x90\x5E", TextEncoding::Ansi), L"写真");
  EXPECT_EQ(WideFromFileText("\xED\x95\x9C", TextEncoding::Utf16Le), L"\uD55C");
  EXPECT_EQ(Utf8FromWide(L"caf\u00E9\U0001F600"), "caf\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(WideFromUtf8(""), L"");
}

TEST(TextCodec, FitsTheCodePageOnlyWithoutBestFit) {
  ASSERT_EQ(GetACP(), 932u);
  struct Case {
    const wchar_t* text;
    bool fits;
  } cases[] = {
      {L"C:\\写真\\表.jpg", true}, {L"plain.png", true}, {L"", true},
      {L"caf\u00E9.png", false},   // best fit would give "cafe"
      {L"\uD55C\uAD6D.png", false},  // 한국
      {L"\u4E66.png", false},        // 书, simplified only
      {L"\U0001F600.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.text));
    EXPECT_EQ(FitsAnsiCodePage(c.text), c.fits);
  }
  bool exact = true;
  EXPECT_EQ(AnsiFromWide(L"\uD55C.png", &exact), "?.png");
  EXPECT_FALSE(exact);
  EXPECT_EQ(AnsiFromWide(L"表", &exact), "\x95\x5C");
  EXPECT_TRUE(exact);
}

TEST(TextCodec, PiecesNeverEndInsideACharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t want;
  } cases[] = {
      {"whole", "a\xE5\x86\x99", 4},
      {"cut_after_two", "a\xE5\x86", 1},
      {"cut_four", "\xF0\x9F\x98", 0},
      {"stray_continuation", "a\x80", 2},
      {"ascii", "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8WholePrefix(c.bytes.data(), c.bytes.size()), c.want);
  }
}

}  // namespace
