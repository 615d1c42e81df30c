#include "ui/progress_window.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

std::wstring TextOf(HWND window, int id) {
  wchar_t text[512] = L"";
  GetWindowTextW(GetDlgItem(window, id), text, 512);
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
      SCOPED_TRACE(testing::PrintToString(std::wstring(kProgressSampleTexts[i])));
      RECT need = {0, 0, 0, 0};
      DrawTextW(dc, kProgressSampleTexts[i], -1, &need, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      const RECT& line = std::wstring(kProgressSampleTexts[i]) == L"中止" ? layout.button : layout.time;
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
    wchar_t name[64];
    GetClassNameW(window, name, 64);
    EXPECT_STREQ(name, kProgressWindowClass);

    // A name outside every ANSI code page shows as it was written.
    const std::wstring fileName = L"사진 \U0001F600.png";
    progress.Report(2, 3, fileName);
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }));
    ASSERT_TRUE(WaitFor([&] { return TextOf(window, kProgressFileId) == L"読み込み中：" + fileName; }));
    wchar_t caption[64] = L"";
    GetWindowTextW(window, caption, 64);
    EXPECT_STREQ(caption, L"ぺるもら ");
    EXPECT_EQ(TextOf(window, kProgressCountsId), L"2 / 5 個のファイルを処理しました。");
    EXPECT_EQ(TextOf(window, kProgressSectionId), L"Section03 を変換しています。");
    EXPECT_EQ(TextOf(window, kProgressCancelId), L"中止");
    EXPECT_FALSE(progress.CancelRequested());

    way.stop(window);
    ASSERT_TRUE(WaitFor([&] { return progress.CancelRequested(); }));
    ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(GetDlgItem(window, kProgressCancelId)); }));
    EXPECT_TRUE(IsWindow(window));  // stopping is the run's to do
    progress.Close();
    EXPECT_FALSE(IsWindow(window));
  }
}

// A clock the test moves by hand. It counts the window thread's readings since it was last
// moved; the window reads it once at the start of each refresh. The first reading counted
// already gets the new time, so a second one begins a refresh after a whole refresh with
// the new time has ended.
class HandClock : public ProgressClock {
 public:
  DWORD NowMs() override {
    if (GetCurrentThreadId() != testThread_) InterlockedIncrement(&windowReadings_);
    return static_cast<DWORD>(InterlockedCompareExchange(&now_, 0, 0));
  }
  void Set(DWORD ms) {
    InterlockedExchange(&now_, static_cast<LONG>(ms));
    InterlockedExchange(&windowReadings_, 0);
  }
  bool WindowHasRefreshed() const { return windowReadings_ >= 2; }

 private:
  const DWORD testThread_ = GetCurrentThreadId();
  volatile LONG now_ = 0;
  volatile LONG windowReadings_ = 0;
};

// The time shown is the time the run worked: a dialog kept open for half a minute adds
// nothing, to the elapsed time or to the estimate. The estimate waits for three files and
// three seconds. While a section's dialog is up the window names that section and no file.
TEST(ProgressWindow, TimeStandsStillWhileADialogIsUp) {
  HandClock clock;
  ProgressWindow progress;
  ASSERT_TRUE(progress.Open(6, &clock));
  HWND window = progress.DialogStarts();
  progress.DialogEnds();
  ASSERT_NE(window, nullptr);

  const std::wstring calculating = L"　残り時間 計算中";
  const std::wstring section1 = L"Section01 を変換しています。";
  const std::wstring section2 = L"Section02 を変換しています。";
  struct Step {
    const char* name;
    std::function<void()> act;
    DWORD clockMs;
    std::wstring wantTime, wantSection, wantFile;
  } steps[] = {
      {"two files in two seconds", [&] { progress.Report(2, 1, L"b.png"); }, 2000,
       L"経過時間 0:02" + calculating, section1, L"読み込み中：b.png"},
      {"three files in under three seconds", [&] { progress.Report(3, 1, L"c.png"); }, 2900,
       L"経過時間 0:02" + calculating, section1, L"読み込み中：c.png"},
      {"three files in four seconds", [] {}, 4000, L"経過時間 0:04　残り時間 約 0:04", section1,
       L"読み込み中：c.png"},
      {"the next section's dialog open for thirty seconds",
       [&] {
         progress.SectionBegins(2);
         EXPECT_EQ(progress.DialogStarts(), window);
       },
       34000, L"経過時間 0:04　残り時間 約 0:04", section2, L""},
      {"two more seconds of work after it", [&] { progress.DialogEnds(); }, 36000,
       L"経過時間 0:06　残り時間 約 0:06", section2, L""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    clock.Set(step.clockMs);
    ASSERT_TRUE(WaitFor([&] { return clock.WindowHasRefreshed(); })) << "the window never refreshed";
    EXPECT_EQ(TextOf(window, kProgressTimeId), step.wantTime);
    EXPECT_EQ(TextOf(window, kProgressSectionId), step.wantSection);
    EXPECT_EQ(TextOf(window, kProgressFileId), step.wantFile);
  }
  progress.Close();
}

// The estimate appears as soon as three files are done and three seconds have passed,
// whichever comes last: many small files wait only for the three seconds, one slow first
// file only for the two files after it.
TEST(ProgressWindow, EstimateAfterThreeFilesAndThreeSeconds) {
  const std::wstring calculating = L"　残り時間 計算中";
  struct Step {
    int done;
    DWORD clockMs;
    std::wstring wantTime;
  };
  struct Case {
    const char* name;
    int total;
    std::vector<Step> steps;
  } cases[] = {
      {"many small files",
       2000,
       {{434, 2999, L"経過時間 0:02" + calculating},
        {434, 3000, L"経過時間 0:03　残り時間 約 0:10"},  // 1566 files at 6.9 ms
        {1000, 6000, L"経過時間 0:06　残り時間 約 0:06"}}},
      {"one slow first file",
       16,
       {{0, 1000, L"経過時間 0:01" + calculating},
        {1, 9000, L"経過時間 0:09" + calculating},
        {2, 9100, L"経過時間 0:09" + calculating},
        {3, 9200, L"経過時間 0:09　残り時間 約 0:39"}}},  // 13 files at 3.07 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandClock clock;
    ProgressWindow progress;
    ASSERT_TRUE(progress.Open(c.total, &clock));
    HWND window = progress.DialogStarts();
    progress.DialogEnds();
    ASSERT_NE(window, nullptr);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << step.done << " files at " << step.clockMs << " ms");
      progress.Report(step.done, 1, L"a.png");
      clock.Set(step.clockMs);
      ASSERT_TRUE(WaitFor([&] { return clock.WindowHasRefreshed(); })) << "the window never refreshed";
      EXPECT_EQ(TextOf(window, kProgressTimeId), step.wantTime);
    }
    progress.Close();
  }
}

// A run that lists a large folder first: the window comes after a second of listing as
// after a second of work, counts the files met instead of the files done, estimates
// nothing until the listing is over and then only from the time spent on files; "中止"
// works while it counts.
TEST(ProgressWindow, CountsWhileTheRunListsItsFiles) {
  HandClock clock;
  ProgressWindow progress;
  ASSERT_TRUE(progress.Open(0, &clock));
  HWND window = progress.DialogStarts();
  progress.DialogEnds();
  ASSERT_NE(window, nullptr);
  struct Step {
    const char* name;
    std::function<void()> act;
    DWORD clockMs;
    bool wantShown;
    std::wstring wantCounts, wantTime, wantFile;
  } steps[] = {
      {"listing for half a second", [&] { progress.Counting(0); }, 500, false,
       L"ファイルを数えています… 0 個", L"経過時間 0:00", L""},
      {"listing for a second", [&] { progress.Counting(4000); }, 1000, true,
       L"ファイルを数えています… 4000 個", L"経過時間 0:01", L""},
      {"listed after four seconds", [&] { progress.Counting(8000); }, 4000, true,
       L"ファイルを数えています… 8000 個", L"経過時間 0:04", L""},
      {"400 files in the three seconds after",
       [&] {
         progress.CountingEnds(8000);
         progress.Report(400, 0, L"a.bmp");
       },
       7000, true, L"400 / 8000 個のファイルを処理しました。",
       L"経過時間 0:07　残り時間 約 0:57", L"読み込み中：a.bmp"},  // 7600 files at 7.5 ms
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    clock.Set(step.clockMs);
    ASSERT_TRUE(WaitFor([&] { return clock.WindowHasRefreshed(); })) << "the window never refreshed";
    EXPECT_EQ(IsWindowVisible(window) != FALSE, step.wantShown);
    EXPECT_EQ(TextOf(window, kProgressCountsId), step.wantCounts);
    EXPECT_EQ(TextOf(window, kProgressTimeId), step.wantTime);
    EXPECT_EQ(TextOf(window, kProgressFileId), step.wantFile);
  }
  progress.Close();

  HandClock stopClock;
  ProgressWindow stopped;
  ASSERT_TRUE(stopped.Open(0, &stopClock));
  window = stopped.DialogStarts();
  stopped.DialogEnds();
  stopped.Counting(120);
  stopClock.Set(2000);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }));
  ASSERT_TRUE(IsWindowEnabled(GetDlgItem(window, kProgressCancelId)));
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(kProgressCancelId, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, kProgressCancelId)));
  ASSERT_TRUE(WaitFor([&] { return stopped.CancelRequested(); }));
  ASSERT_TRUE(WaitFor([&] { return TextOf(window, kProgressTimeId) == L"中止しています。お待ち下さい。"; }));
  EXPECT_EQ(TextOf(window, kProgressCountsId), L"ファイルを数えています… 120 個");
  stopped.Close();
}

}  // namespace
