#include "ui/line_fit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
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

// Measures texts in one font by name, at the height of the message boxes' font.
class NamedFontWidth {
 public:
  explicit NamedFontWidth(const wchar_t* face) {
    NONCLIENTMETRICSW metrics;
    std::memset(&metrics, 0, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
    LOGFONTW font = metrics.lfMessageFont;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    font_ = CreateFontIndirectW(&font);
    dc_ = font_ ? GetDC(nullptr) : nullptr;
    if (dc_) old_ = SelectObject(dc_, font_);
  }
  ~NamedFontWidth() {
    if (dc_) {
      SelectObject(dc_, old_);
      ReleaseDC(nullptr, dc_);
    }
    if (font_) DeleteObject(font_);
  }
  NamedFontWidth(const NamedFontWidth&) = delete;
  NamedFontWidth& operator=(const NamedFontWidth&) = delete;

  bool Valid() const { return dc_ != nullptr; }
  int operator()(const std::wstring& text) const {
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }

 private:
  HFONT font_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// A failure line of the closing box as a long path makes it, shortened in the message
// boxes' own font and in two fonts of different widths: whatever the font, the line fits,
// it is the line's start and its end around "…", as much of both as fits (one unit more
// would not), with the start never shorter than the end.
TEST(ShortenInMiddle, ASummaryLineFitsInAnyFontWithItsStartAndEnd) {
  const std::wstring deep = std::wstring(120, L'd') + L"\\" + std::wstring(120, L'e') + L".png";
  const std::wstring line = L"Section01 File0004 " + deep + L": " + deep + L": パスが長すぎます。";
  MessageBoxTextWidth messageFont;
  NamedFontWidth gothic(L"IPAGothic");
  NamedFontWidth fallback(L"Droid Sans Fallback");
  ASSERT_TRUE(gothic.Valid() && fallback.Valid());
  // The table is worth its rows only while its fonts measure differently.
  ASSERT_NE(gothic(line), fallback(line));
  struct Case {
    const char* font;
    TextWidth widthOf;
  } cases[] = {
      {"the message font", [&messageFont](const std::wstring& text) { return messageFont(text); }},
      {"IPAGothic", [&gothic](const std::wstring& text) { return gothic(text); }},
      {"Droid Sans Fallback", [&fallback](const std::wstring& text) { return fallback(text); }},
  };
  const std::wstring ellipsis = L"…";
  for (const Case& c : cases) {
    for (int width : {300, 600, 1000}) {
      SCOPED_TRACE(std::string(c.font) + " at " + std::to_string(width));
      ASSERT_GT(c.widthOf(line), width);
      const std::wstring got = ShortenInMiddle(line, width, c.widthOf);
      EXPECT_LE(c.widthOf(got), width);
      const size_t cut = got.find(ellipsis);
      ASSERT_NE(cut, std::wstring::npos) << testing::PrintToString(got);
      const std::wstring head = got.substr(0, cut);
      const std::wstring tail = got.substr(cut + ellipsis.size());
      EXPECT_EQ(line.compare(0, head.size(), head), 0) << "not the line's start: " << testing::PrintToString(got);
      ASSERT_LE(tail.size(), line.size());
      EXPECT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0)
          << "not the line's end: " << testing::PrintToString(got);
      EXPECT_TRUE(head.size() == tail.size() || head.size() == tail.size() + 1) << testing::PrintToString(got);
      // One unit more, on the side whose turn it is, would not fit.
      const size_t kept = head.size() + tail.size() + 1;
      const std::wstring wider = line.substr(0, (kept + 1) / 2) + ellipsis + line.substr(line.size() - kept / 2);
      EXPECT_GT(c.widthOf(wider), width) << "shortened more than it needs: " << testing::PrintToString(got);
    }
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
