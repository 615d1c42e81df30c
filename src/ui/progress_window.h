// The small window of a long job: files done of the job's total, the section, the input
// file being read, a bar, the time elapsed and an estimate of the time left, and "中止".
// It runs on a thread of its own, so it answers while the run's thread sits in a
// plug-in's decode. It watches the run and does not steer it: the run reports where it
// is, and "中止" (or Escape, or the close box) only sets a flag that the run reads.
#pragma once

#include <windows.h>

#include <string>

#include "ui/dialog_owner.h"

// What the UI driver of the tests finds the window and its texts by.
constexpr wchar_t kProgressWindowClass[] = L"PelmoraProgress";
constexpr int kProgressCountsId = 1001;   // "12 / 400 個のファイルを処理しました。", or while
                                          // the run lists its files "ファイルを数えています… 12 個"
constexpr int kProgressSectionId = 1002;  // "Section01 を変換しています。"
constexpr int kProgressFileId = 1003;     // "読み込み中：photo.jpg"
constexpr int kProgressBarId = 1004;
constexpr int kProgressTimeId = 1005;     // elapsed and estimated time left
constexpr int kProgressCancelId = IDCANCEL;  // "中止"

// How long the run works (outside its dialogs) before the window shows itself, so that a
// short job looks as it did without one.
constexpr DWORD kProgressShowAfterMs = 1000;

// The time left is estimated only once this many files are done and the run has worked
// this long: the first files alone say little about the rest.
constexpr int kProgressEstimateAfterFiles = 3;
constexpr DWORD kProgressEstimateAfterMs = 3000;

// The counts line while the run lists its files: "ファイルを数えています… 12 個".
std::wstring CountingText(int files);

// Where the window takes the time from: milliseconds since any fixed moment (wrapping as
// GetTickCount does), read from the run's thread and from the window's. The system's tick
// count unless a test gives its own.
class ProgressClock {
 public:
  virtual DWORD NowMs() = 0;

 protected:
  ~ProgressClock() = default;
};

// Where the window's controls go at `dpi` for text lines `lineHeight` pixels high: the
// window is laid out anew for each DPI it meets (per-monitor awareness).
struct ProgressLayout {
  RECT counts, section, file, bar, time, button;
  SIZE client;
};
ProgressLayout LayOutProgress(int dpi, int lineHeight);

// The window's font at `dpi` (the system's message font; the caller deletes it), and the
// height of a text line in it.
HFONT ProgressFont(int dpi);
int ProgressLineHeight(HFONT font, int dpi);

// The longest texts each line can show, for checking that the layout holds them.
extern const wchar_t* const kProgressSampleTexts[];
extern const int kProgressSampleCount;

class ProgressWindow : public DialogHost {
 public:
  ProgressWindow() = default;
  ~ProgressWindow();  // closes the window
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Starts the window's thread and makes the window, hidden; it shows itself once the run
  // has worked for kProgressShowAfterMs outside its dialogs. False: there is no window
  // (the run goes on without one, and no dialog gets an owner). `clock` (null: the
  // system's) outlives the window.
  bool Open(int totalFiles, ProgressClock* clock = nullptr);

  // From the run's thread, before any entry: the run is still listing its files and has
  // met `files` so far. The window counts them instead of the files done, with a working
  // "中止", until CountingEnds.
  void Counting(int files);
  // From the run's thread: the listing is done and the job holds `totalFiles` files. The
  // time left is estimated from the time since.
  void CountingEnds(int totalFiles);

  // From the run's thread: how many entries are done, and the section and the input file
  // (its name) now being worked on. Cheap: the window picks it up on its next refresh.
  void Report(int done, int section, const std::wstring& fileName);

  // From the run's thread: the job turned out to hold `files` more files than the total
  // it was opened with (an entry that stood for several).
  void AddFiles(int files);

  // From the run's thread: section `section` begins, before its dialog (if any) opens; the
  // window names it and no file until the next Report.
  void SectionBegins(int section);

  // True once the user asked to stop. Safe from any thread.
  bool CancelRequested() const;
  // The flag behind it, non-zero once the user asked to stop; null without a window.
  const volatile LONG* CancelFlag() const;

  // Hides and destroys the window and ends its thread. Nothing happens without one.
  void Close();

  // DialogHost: the window owns the run's dialogs. While one is up, the time shown and
  // the estimate stand still: the run waits for the user, it does not work.
  HWND DialogStarts() override;
  void DialogEnds() override;

  // The window procedure's and the thread's own doings; not for the run.
  struct State;

 private:
  State* state_ = nullptr;
  HANDLE thread_ = nullptr;
};
