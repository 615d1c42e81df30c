#include "ui/line_fit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One pixel for each UTF-16 unit, so that the cuts can be read off.
int UnitWidth(const std::wstring& text) { return static_cast<int>(text.size()); }

TEST(ShortenInMiddle, KeepsTheStartAndTheEndAndNeverSplitsAPair) {
  const std::wstring pairs = L"ab\U0001F600cd\U0001F600ef";  // 10 units
  struct Case {
    const char* name;
    std::wstring line;
    int width;
    std::wstring want;
  } cases[] = {
      {"fits", L"abcdef", 6, L"abcdef"},
      {"one unit too wide", L"abcdefg", 6, L"abc…fg"},
      {"a path", L"C:\\in\\photo-2024.png", 11, L"C:\\in…4.png"},
      {"a pair at the start's cut goes whole", pairs, 6, L"ab…ef"},
      {"a pair at the end's cut goes whole", pairs, 8, L"ab\U0001F600…ef"},
      {"no room at all", L"abcdef", 0, L"…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortenInMiddle(c.line, c.width, UnitWidth), c.want);
  }
}

// A failure line of the closing box as a long path makes it, measured in the message
// boxes' own font: shortened within the width, its start and its message kept.
TEST(ShortenInMiddle, ASummaryLineStaysWithinTheWidthInTheMessageFont) {
  const std::wstring deep = std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e') + L".png";
  const std::wstring line = L"Section01 File0004 " + deep + L": " + deep + L": パスが長すぎます。";
  MessageBoxTextWidth widthOf;
  const auto measure = [&widthOf](const std::wstring& text) { return widthOf(text); };
  for (int width : {300, 600, 1000}) {
    SCOPED_TRACE(width);
    ASSERT_GT(widthOf(line), width);
    std::wstring got = ShortenInMiddle(line, width, measure);
    EXPECT_LE(widthOf(got), width);
    EXPECT_GT(widthOf(got), width - 2 * widthOf(L"W")) << "shortened more than it needs";
    EXPECT_EQ(got.compare(0, 20, L"Section01 File0004 d"), 0) << testing::PrintToString(got);
    const std::wstring end = L"e.png: パスが長すぎます。";
    ASSERT_GT(got.size(), end.size());
    EXPECT_EQ(got.substr(got.size() - end.size()), end);
    EXPECT_NE(got.find(L"…"), std::wstring::npos);
  }
}

TEST(FitLinesToWidth, ShortensOnlyTheLinesTooWide) {
  const std::wstring text = L"3 個\n\n" + std::wstring(40, L'x') + L"\nend";
  EXPECT_EQ(FitLinesToWidth(text, 10, UnitWidth),
            L"3 個\n\n" + std::wstring(5, L'x') + L"…" + std::wstring(4, L'x') + L"\nend");
}

TEST(MessageBoxLineLimit, LeavesRoomInTheWorkArea) {
  RECT area;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  int limit = MessageBoxLineLimit(nullptr);
  EXPECT_GT(limit, (area.right - area.left) / 2);
  EXPECT_LT(limit, area.right - area.left);
}

}  // namespace
