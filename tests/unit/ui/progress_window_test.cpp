#include "ui/progress_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const DWORD kStateWaitMs = 60000;  // generous: the window's thread on a busy machine

// Waits for `reached` with a generous bound; false when it never came.
bool WaitFor(const std::function<bool()>& reached) {
  const DWORD start = GetTickCount();
  while (!reached()) {
    if (GetTickCount() - start > kStateWaitMs) return false;
    Sleep(10);
  }
  return true;
}

std::string TextOf(HWND window, int id) {
  char text[512] = "";
  GetWindowTextA(GetDlgItem(window, id), text, sizeof text);
  return text;
}

bool Inside(const RECT& inner, const SIZE& client) {
  return inner.left >= 0 && inner.top >= 0 && inner.right <= client.cx &&
         inner.bottom <= client.cy && inner.left < inner.right && inner.top < inner.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
  RECT both;
  return IntersectRect(&both, &a, &b) != 0;
}

TEST(ProgressLayout, HoldsItsTextsAt100150And200Percent) {
  ASSERT_EQ(GetACP(), 932u);
  const int dpis[] = {96, 144, 192};
  int width96 = 0;
  for (int dpi : dpis) {
    SCOPED_TRACE(dpi);
    HFONT font = ProgressFont(dpi);
    ASSERT_NE(font, nullptr);
    const int lineHeight = ProgressLineHeight(font, dpi);
    const ProgressLayout layout = LayOutProgress(dpi, lineHeight);
    const RECT places[] = {layout.counts, layout.section, layout.file,
                           layout.bar,    layout.time,    layout.button};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(Inside(places[i], layout.client)) << "control " << i;
      for (size_t j = i + 1; j < 6; ++j) EXPECT_FALSE(Overlap(places[i], places[j])) << i << " " << j;
    }
    if (dpi == 96) width96 = layout.client.cx;
    EXPECT_EQ(layout.client.cx, MulDiv(width96, dpi, 96));

    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    for (int i = 0; i < kProgressSampleCount; ++i) {
      SCOPED_TRACE(kProgressSampleTexts[i]);
      RECT need = {0, 0, 0, 0};
      DrawTextA(dc, kProgressSampleTexts[i], -1, &need, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      const RECT& line = std::string(kProgressSampleTexts[i]) == "中止" ? layout.button : layout.time;
      EXPECT_LE(need.right - need.left, line.right - line.left);
      EXPECT_LE(need.bottom - need.top, line.bottom - line.top);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
  }
}

// A window that has shown the run's report, and the way the user stops it.
TEST(ProgressWindow, ShowsWhatTheRunReportsAndEveryWayToStopSetsTheFlag) {
  ASSERT_EQ(GetACP(), 932u);
  struct Way {
    const char* name;
    std::function<void(HWND)> stop;
  } ways[] = {
      {"中止", [](HWND w) {
         PostMessageA(w, WM_COMMAND, MAKEWPARAM(kProgressCancelId, BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(w, kProgressCancelId)));
       }},
      {"Escape", [](HWND w) { PostMessageA(GetDlgItem(w, kProgressCancelId), WM_KEYDOWN, VK_ESCAPE, 1); }},
      {"close box", [](HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ProgressWindow progress;
    ASSERT_TRUE(progress.Open(5));
    HWND window = progress.DialogStarts();  // the owner of the run's dialogs
    progress.DialogEnds();
    ASSERT_NE(window, nullptr);
    char name[64];
    GetClassNameA(window, name, sizeof name);
    EXPECT_STREQ(name, kProgressWindowClass);

    progress.Report(2, 3, "a.png");
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }));
    ASSERT_TRUE(WaitFor([&] { return TextOf(window, kProgressFileId) == "読み込み中：a.png"; }));
    char caption[64] = "";
    GetWindowTextA(window, caption, sizeof caption);
    EXPECT_STREQ(caption, "ぺるもら ");
    EXPECT_EQ(TextOf(window, kProgressCountsId), "2 / 5 個のファイルを処理しました。");
    EXPECT_EQ(TextOf(window, kProgressSectionId), "Section03 を変換しています。");
    EXPECT_EQ(TextOf(window, kProgressCancelId), "中止");
    EXPECT_FALSE(progress.CancelRequested());

    way.stop(window);
    ASSERT_TRUE(WaitFor([&] { return progress.CancelRequested(); }));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(GetDlgItem(window, kProgressCancelId)); }));
    EXPECT_TRUE(IsWindow(window));  // stopping is the run's to do
    progress.Close();
    EXPECT_FALSE(IsWindow(window));
  }
}

}  // namespace
