#include "ui/progress_window.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstring>
#include <string>

#include "ui/taskbar_progress.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

// The texts, each with the place its number or name goes (%d, %02d, %s).
const wchar_t kCaption[] = L"ぺるもら ";
const wchar_t kCancelText[] = L"中止";
const wchar_t kCountsFormat[] = L"%d / %d 個のファイルを処理しました。";
const wchar_t kCountingFormat[] = L"ファイルを数えています… %d 個";
const wchar_t kSectionFormat[] = L"Section%02d を変換しています。";
const wchar_t kFileFormat[] = L"読み込み中：%s";
const wchar_t kElapsedFormat[] = L"経過時間 %s";
const wchar_t kLeftFormat[] = L"　残り時間 約 %s";
const wchar_t kLeftUnknown[] = L"　残り時間 計算中";
const wchar_t kStopping[] = L"中止しています。お待ち下さい。";

const UINT kRefreshTimer = 1;
const UINT kRefreshMs = 200;
const UINT kCloseMessage = WM_APP + 1;

// Layout in pixels at 96 DPI; scaled by the window's DPI.
const int kClientWidth = 400;
const int kMargin = 12;
const int kLineGap = 4;
const int kBarHeight = 16;
const int kButtonWidth = 88;

// Functions of newer systems, looked up once; null where the system lacks them.
typedef UINT(WINAPI* GetDpiForWindowFunction)(HWND);
typedef BOOL(WINAPI* AdjustWindowRectExForDpiFunction)(LPRECT, DWORD, BOOL, DWORD, UINT);
typedef BOOL(WINAPI* SystemParametersInfoForDpiFunction)(UINT, UINT, PVOID, UINT, UINT);

template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC address = user32 ? GetProcAddress(user32, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int WindowDpi(HWND window) {
  static const GetDpiForWindowFunction getDpi =
      User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  UINT dpi = getDpi && window ? getDpi(window) : 0;
  return dpi ? static_cast<int>(dpi) : SystemDpi();
}

}  // namespace

HFONT ProgressFont(int dpi) {
  static const SystemParametersInfoForDpiFunction forDpi =
      User32Function<SystemParametersInfoForDpiFunction>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics;
  std::memset(&metrics, 0, sizeof metrics);
  metrics.cbSize = sizeof metrics;
  bool scaled = forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                 static_cast<UINT>(dpi));
  if (!scaled) {
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      return nullptr;
    }
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
  }
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

int ProgressLineHeight(HFONT font, int dpi) {
  int lineHeight = MulDiv(16, dpi, 96);
  HDC dc = GetDC(nullptr);
  if (!dc) return lineHeight;
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics;
  // Room below the cell: some fonts draw "_" on its last row or past it.
  if (GetTextMetricsW(dc, &metrics) && metrics.tmHeight + MulDiv(4, dpi, 96) > lineHeight) {
    lineHeight = metrics.tmHeight + MulDiv(4, dpi, 96);
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return lineHeight;
}

ProgressLayout LayOutProgress(int dpi, int lineHeight) {
  auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  const int margin = scaled(kMargin);
  const int clientWidth = scaled(kClientWidth);
  const int width = clientWidth - 2 * margin;
  const int gap = scaled(kLineGap);
  ProgressLayout layout;
  int y = margin;
  for (RECT* line : {&layout.counts, &layout.section, &layout.file}) {
    *line = {margin, y, margin + width, y + lineHeight};
    y += lineHeight + gap;
  }
  y += gap;
  layout.bar = {margin, y, margin + width, y + scaled(kBarHeight)};
  y += scaled(kBarHeight) + 2 * gap;
  layout.time = {margin, y, margin + width, y + lineHeight};
  y += lineHeight + 2 * gap;
  const int buttonWidth = scaled(kButtonWidth);
  const int buttonHeight = lineHeight + scaled(10);
  layout.button = {margin + width - buttonWidth, y, margin + width, y + buttonHeight};
  y += buttonHeight + margin;
  layout.client = {clientWidth, y};
  return layout;
}

const wchar_t* const kProgressSampleTexts[] = {
    L"99999 / 99999 個のファイルを処理しました。",
    L"ファイルを数えています… 99999 個",
    L"Section100 を変換しています。",
    L"経過時間 99:59:59　残り時間 約 99:59:59",
    kStopping,
    kCancelText,
};
const int kProgressSampleCount = sizeof kProgressSampleTexts / sizeof kProgressSampleTexts[0];

namespace {

// "7", "07".
std::wstring Digits(unsigned long number, size_t minimumDigits) {
  std::wstring digits = std::to_wstring(number);
  if (digits.size() < minimumDigits) digits.insert(0, minimumDigits - digits.size(), L'0');
  return digits;
}

// "0:07", "12:34", "1:02:03".
std::wstring DurationText(DWORD ms) {
  const unsigned long seconds = ms / 1000;
  if (seconds >= 3600) {
    return Digits(seconds / 3600, 1) + L":" + Digits(seconds / 60 % 60, 2) + L":" +
           Digits(seconds % 60, 2);
  }
  return Digits(seconds / 60, 1) + L":" + Digits(seconds % 60, 2);
}

// `format` with its first `placeholder` replaced by `value`.
std::wstring Put(const std::wstring& format, const wchar_t* placeholder, const std::wstring& value) {
  std::wstring text = format;
  size_t at = text.find(placeholder);
  if (at != std::wstring::npos) text.replace(at, std::wcslen(placeholder), value);
  return text;
}

void SetTextIfChanged(HWND control, const std::wstring& text) {
  wchar_t current[512];
  GetWindowTextW(control, current, 512);
  if (text != current) SetWindowTextW(control, text.c_str());
}

}  // namespace

std::wstring CountingText(int files) { return Put(kCountingFormat, L"%d", std::to_wstring(files)); }

namespace {

// The system's tick count, for a window without a clock of its own.
class TickClock : public ProgressClock {
 public:
  DWORD NowMs() override { return GetTickCount(); }
};
TickClock tickClock;

}  // namespace

struct ProgressWindow::State {
  // Fixed at Open.
  ProgressClock* clock = nullptr;
  DWORD startedAt = 0;
  HANDLE ready = nullptr;  // set once the window exists (or could not be made)

  // Shared between the run's thread and the window's thread, under `lock`.
  CRITICAL_SECTION lock;
  int total = 0;
  int done = 0;
  int section = 0;
  std::wstring fileName;
  int dialogsUp = 0;
  DWORD dialogSince = 0;
  DWORD dialogMs = 0;  // time spent in dialogs that have closed
  bool counting = false;  // the run is still listing its files
  int counted = 0;
  DWORD countedAfterMs = 0;  // the time the listing took, of the time worked

  volatile LONG cancelled = 0;

  // The window's thread only.
  HWND window = nullptr;
  HFONT font = nullptr;
  int dpi = 96;
  bool shown = false;
  UINT taskbarCreated = 0;
  TaskbarProgress taskbar;
};

namespace {

using State = ProgressWindow::State;

State* StateOf(HWND window) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

int Scaled(const State& state, int pixels) { return MulDiv(pixels, state.dpi, 96); }

// Places the controls for the window's DPI and returns the client height it needs.
int LayOut(State& state) {
  HWND window = state.window;
  if (state.font) DeleteObject(state.font);
  state.font = ProgressFont(state.dpi);
  const ProgressLayout layout = LayOutProgress(state.dpi, ProgressLineHeight(state.font, state.dpi));
  const struct {
    int id;
    const RECT& place;
  } places[] = {{kProgressCountsId, layout.counts}, {kProgressSectionId, layout.section},
                {kProgressFileId, layout.file},     {kProgressBarId, layout.bar},
                {kProgressTimeId, layout.time},     {kProgressCancelId, layout.button}};
  for (const auto& place : places) {
    HWND control = GetDlgItem(window, place.id);
    MoveWindow(control, place.place.left, place.place.top, place.place.right - place.place.left,
               place.place.bottom - place.place.top, TRUE);
    if (place.id != kProgressBarId) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
    }
  }
  return layout.client.cy;
}

// The outer size for a client area of `clientHeight` at the window's DPI.
SIZE OuterSize(const State& state, int clientHeight) {
  static const AdjustWindowRectExForDpiFunction adjust =
      User32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi");
  RECT rect = {0, 0, Scaled(state, kClientWidth), clientHeight};
  DWORD style = static_cast<DWORD>(GetWindowLongW(state.window, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(GetWindowLongW(state.window, GWL_EXSTYLE));
  if (!adjust || !adjust(&rect, style, FALSE, exStyle, static_cast<UINT>(state.dpi))) {
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  }
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Sized for its DPI and put in the middle of the work area of its monitor.
void PlaceCentred(State& state) {
  state.dpi = WindowDpi(state.window);
  SIZE size = OuterSize(state, LayOut(state));
  MONITORINFO monitor;
  monitor.cbSize = sizeof monitor;
  RECT area = {0, 0, size.cx, size.cy};
  if (GetMonitorInfoW(MonitorFromWindow(state.window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    area = monitor.rcWork;
  }
  int x = area.left + (area.right - area.left - size.cx) / 2;
  int y = area.top + (area.bottom - area.top - size.cy) / 2;
  SetWindowPos(state.window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void RequestCancel(State& state) {
  if (InterlockedExchange(&state.cancelled, 1) != 0) return;
  EnableWindow(GetDlgItem(state.window, kProgressCancelId), FALSE);
}

// The time shown beside the elapsed time: an estimate of the time left once enough files
// and enough work give one, "計算中" before, nothing once every file is done.
std::wstring TimeLeftText(int done, int total, DWORD working) {
  if (done >= total) return std::wstring();
  if (done < kProgressEstimateAfterFiles || working < kProgressEstimateAfterMs) return kLeftUnknown;
  const double perFile = static_cast<double>(working) / done;
  return Put(kLeftFormat, L"%s", DurationText(static_cast<DWORD>(perFile * (total - done))));
}

// Takes what the run last reported and shows it; shows the window once the run has
// worked long enough outside its dialogs. The time shown is the time the run has worked:
// the time its dialogs were up does not count.
void Refresh(State& state) {
  int total, done, section, dialogsUp, counted;
  bool counting;
  DWORD dialogMs, countedAfterMs;
  std::wstring fileName;
  EnterCriticalSection(&state.lock);
  const DWORD now = state.clock->NowMs();
  counting = state.counting;
  counted = state.counted;
  countedAfterMs = state.countedAfterMs;
  total = state.total;
  done = state.done;
  section = state.section;
  dialogsUp = state.dialogsUp;
  dialogMs = state.dialogMs + (state.dialogsUp > 0 ? now - state.dialogSince : 0);
  fileName = state.fileName;
  LeaveCriticalSection(&state.lock);

  const DWORD elapsed = now - state.startedAt;
  const DWORD working = elapsed > dialogMs ? elapsed - dialogMs : 0;
  const bool cancelled = state.cancelled != 0;

  std::wstring counts = Put(kCountsFormat, L"%d", std::to_wstring(done));
  SetTextIfChanged(GetDlgItem(state.window, kProgressCountsId),
                   counting ? CountingText(counted) : Put(counts, L"%d", std::to_wstring(total)));
  // While counting nothing is done and nothing is left to estimate; afterwards the
  // estimate goes by the time spent on files, not on listing them.
  const DWORD converting = working > countedAfterMs ? working - countedAfterMs : 0;
  SetTextIfChanged(GetDlgItem(state.window, kProgressSectionId),
                   section > 0 ? Put(kSectionFormat, L"%02d", Digits(static_cast<unsigned long>(section), 2))
                               : std::wstring());
  SetTextIfChanged(GetDlgItem(state.window, kProgressFileId),
                   fileName.empty() ? std::wstring() : Put(kFileFormat, L"%s", fileName));
  SetTextIfChanged(GetDlgItem(state.window, kProgressTimeId),
                   cancelled ? std::wstring(kStopping)
                             : Put(kElapsedFormat, L"%s", DurationText(working)) +
                                   (counting ? std::wstring() : TimeLeftText(done, total, converting)));

  HWND bar = GetDlgItem(state.window, kProgressBarId);
  SendMessageW(bar, PBM_SETRANGE32, 0, total > 0 ? total : 1);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(done), 0);
  state.taskbar.Show(state.window, done, total, cancelled);

  if (!state.shown && dialogsUp == 0 && working >= kProgressShowAfterMs) {
    state.shown = true;
    ShowWindow(state.window, SW_SHOWNORMAL);
    SetForegroundWindow(state.window);
    SetFocus(GetDlgItem(state.window, kProgressCancelId));
  }
}

void MakeControls(State& state) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const DWORD label = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  struct Control {
    int id;
    const wchar_t* className;
    DWORD style;
    const wchar_t* text;
  } controls[] = {
      {kProgressCountsId, L"STATIC", label, L""},
      {kProgressSectionId, L"STATIC", label, L""},
      {kProgressFileId, L"STATIC", label | SS_ENDELLIPSIS, L""},
      {kProgressBarId, PROGRESS_CLASSW, WS_CHILD | WS_VISIBLE, L""},
      {kProgressTimeId, L"STATIC", label, L""},
      {kProgressCancelId, L"BUTTON", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
       kCancelText},
  };
  for (const Control& control : controls) {
    CreateWindowExW(0, control.className, control.text, control.style, 0, 0, 0, 0, state.window,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
  }
}

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  State* state = StateOf(window);
  if (message == WM_NCCREATE) {
    state = static_cast<State*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    state->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  if (!state) return DefWindowProcW(window, message, wParam, lParam);

  if (state->taskbarCreated != 0 && message == state->taskbarCreated) {
    state->taskbar.Attach();
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kProgressCancelId) RequestCancel(*state);
      return 0;
    case WM_CLOSE:  // the close box stops the run like "中止"; the run closes the window
      RequestCancel(*state);
      return 0;
    case WM_TIMER:
      if (wParam == kRefreshTimer) Refresh(*state);
      return 0;
    case WM_DPICHANGED: {
      state->dpi = HIWORD(wParam);
      SIZE size = OuterSize(*state, LayOut(*state));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kCloseMessage:
      state->taskbar.Clear(window);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      KillTimer(window, kRefreshTimer);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool RegisterProgressClass() {
  WNDCLASSEXW windowClass;
  std::memset(&windowClass, 0, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ProgressProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kProgressWindowClass;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

DWORD WINAPI ProgressThread(void* parameter) {
  State& state = *static_cast<State*>(parameter);
  HRESULT com = CoInitialize(nullptr);

  INITCOMMONCONTROLSEX common = {sizeof common, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&common);
  state.taskbarCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");

  HWND window = nullptr;
  if (RegisterProgressClass()) {
    window = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME, kProgressWindowClass, kCaption,
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 1, 1,
                             nullptr, nullptr, GetModuleHandleW(nullptr), &state);
  }
  state.window = window;  // null also when the window went away during its creation
  if (window) {
    MakeControls(state);
    PlaceCentred(state);
    Refresh(state);
    SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
  }
  SetEvent(state.ready);

  MSG message;
  while (window && GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Escape anywhere in the window does what "中止" does.
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE &&
        (message.hwnd == window || IsChild(window, message.hwnd))) {
      RequestCancel(state);
      continue;
    }
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  state.taskbar.Release();
  if (state.font) DeleteObject(state.font);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace

ProgressWindow::~ProgressWindow() { Close(); }

bool ProgressWindow::Open(int totalFiles, ProgressClock* clock) {
  if (state_) return true;
  State* state = new State;
  state->total = totalFiles;
  state->clock = clock ? clock : &tickClock;
  state->startedAt = state->clock->NowMs();
  InitializeCriticalSection(&state->lock);
  state->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread =
      state->ready ? CreateThread(nullptr, 0, ProgressThread, state, 0, nullptr) : nullptr;
  if (thread) {
    WaitForSingleObject(state->ready, INFINITE);
    if (!state->window) {  // the thread has ended without a window
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      thread = nullptr;
    }
  }
  if (state->ready) CloseHandle(state->ready);
  state->ready = nullptr;
  if (!thread) {
    DeleteCriticalSection(&state->lock);
    delete state;
    return false;
  }
  state_ = state;
  thread_ = thread;
  return true;
}

void ProgressWindow::Report(int done, int section, const std::wstring& fileName) {
  if (!state_) return;
  EnterCriticalSection(&state_->lock);
  state_->done = done;
  state_->section = section;
  state_->fileName = fileName;
  LeaveCriticalSection(&state_->lock);
}

void ProgressWindow::Counting(int files) {
  if (!state_) return;
  EnterCriticalSection(&state_->lock);
  state_->counting = true;
  state_->counted = files;
  LeaveCriticalSection(&state_->lock);
}

void ProgressWindow::CountingEnds(int totalFiles) {
  if (!state_) return;
  EnterCriticalSection(&state_->lock);
  if (state_->counting) {
    const DWORD elapsed = state_->clock->NowMs() - state_->startedAt;
    state_->countedAfterMs = elapsed > state_->dialogMs ? elapsed - state_->dialogMs : 0;
  }
  state_->counting = false;
  state_->total = totalFiles;
  LeaveCriticalSection(&state_->lock);
}

void ProgressWindow::AddFiles(int files) {
  if (!state_ || files <= 0) return;
  EnterCriticalSection(&state_->lock);
  state_->total += files;
  LeaveCriticalSection(&state_->lock);
}

void ProgressWindow::SectionBegins(int section) {
  if (!state_) return;
  EnterCriticalSection(&state_->lock);
  state_->section = section;
  state_->fileName.clear();
  LeaveCriticalSection(&state_->lock);
}

bool ProgressWindow::CancelRequested() const { return state_ && state_->cancelled != 0; }

const volatile LONG* ProgressWindow::CancelFlag() const {
  return state_ ? &state_->cancelled : nullptr;
}

void ProgressWindow::Close() {
  if (!state_) return;
  PostMessageW(state_->window, kCloseMessage, 0, 0);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  DeleteCriticalSection(&state_->lock);
  delete state_;
  state_ = nullptr;
  thread_ = nullptr;
}

HWND ProgressWindow::DialogStarts() {
  if (!state_) return nullptr;
  EnterCriticalSection(&state_->lock);
  if (state_->dialogsUp++ == 0) state_->dialogSince = state_->clock->NowMs();
  LeaveCriticalSection(&state_->lock);
  return state_->window;
}

void ProgressWindow::DialogEnds() {
  if (!state_) return;
  EnterCriticalSection(&state_->lock);
  if (state_->dialogsUp > 0 && --state_->dialogsUp == 0) {
    state_->dialogMs += state_->clock->NowMs() - state_->dialogSince;
  }
  LeaveCriticalSection(&state_->lock);
}
