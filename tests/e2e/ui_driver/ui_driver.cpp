// ui_driver: starts a program, records every dialog it shows as one JSON line and answers
// it, so that end-to-end tests can check what a user would have seen.
//
//   ui_driver.exe --answers <file> --transcript <file> [--timeout <s>] [--args-file <file>]
//                 [--state-timeout <s>] [--close-timeout <s>] [--progress <file>]
//                 -- <program> [args...]
//
// The program's command line is the driver's own command line after "--", passed through
// exactly (quotes and runs of blanks included). With --args-file, it is the program in
// quotes followed by one blank and the file's UTF-8 text, for command lines that a Unix
// shell and Wine's argument quoting cannot express.
//
// Message boxes are answered with OK; folder dialogs with the next line of the answers
// file, OK once the file is used up. A line is "OK" or "CANCEL", optionally followed by a
// tab and the status text the dialog must show before it is answered (UTF-8): the text
// the program's callback sets once the selection it asked for has landed. A tab with
// nothing after it says the dialog shows no status text. Without a tab (and once the file
// is used up) the dialog must show the program's own folder, where the program puts the
// selection.
//
// No dialog is answered on a timing guess. A message box is answered once it is complete
// (its text and a button are there and visible), a folder dialog once its buttons are
// there and its status text is the one expected; a dialog with an owner window once it
// also lies above its owner. A dialog that does not get there within
// --state-timeout seconds (default 60), or that is still open --close-timeout seconds
// (default 20) after its answer, is never answered again: the driver writes
// {"failure": text, "dialog": {what it showed}}, ends the program and exits with 126.
//
// The program's progress window (class PelmoraProgress) is watched, not answered: its
// texts go to the transcript as {"progress": event, ...} lines when it is first seen
// shown, when it stops counting the files the program lists ("counted"), when its section
// changes, when an action is taken and when it goes away. With --progress <file>, each
// line of the file is an action taken once the shown window reaches a state:
// "STOP|ESCAPE|CLOSE done <n>" (at least n files done), "STOP|ESCAPE|CLOSE counting <n>"
// (at least n files counted while the program lists them) or "STOP|ESCAPE|CLOSE file
// <name>" (it names <name> as the file being read, UTF-8); KILL too. STOP presses 中止, KILL ends the program's process (exit code 77), ESCAPE sends the
// Escape key to the focused control, CLOSE uses the close
// box. Dialog lines name their owner: "owner": "progress" (with "over_progress": whether
// the dialog lies above the window) or "none". A window once recorded as shown gets the
// window property "UiDriverSeen", which the test plug-in hold.spi waits for.
//
// Transcript lines: {"started": true, "pid": n} once the program runs; one line per
// dialog; then {"exit": code} (the driver exits with the program's code) or
// {"timeout": true} (the program is terminated and the driver exits with 124). Failures
// of the driver itself, such as a program that cannot be started, write {"error": text}
// and exit with 125; a transcript without "started" means the program never ran.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "common/holders.h"
#include "ui/progress_window.h"

namespace {

constexpr int kTimeoutExit = 124;
constexpr int kDriverFailure = 125;
constexpr int kDialogFailure = 126;
constexpr DWORD kPollMs = 25;
// Upper bounds only: every wait ends as soon as what it waits for is there. The bounds
// are generous because many Wine processes at once can make a dialog take well over ten
// seconds to reach its state; the harness scales them further with the machine.
constexpr DWORD kStateWaitMs = 60000;
constexpr DWORD kCloseWaitMs = 20000;
constexpr DWORD kTerminateWaitMs = 5000;

constexpr int kMessageTextId = 0xFFFF;
constexpr int kFolderTitleId = 14146;
constexpr int kFolderStatusId = 14147;
constexpr int kFolderTreeId = 14145;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

std::string JsonString(const std::wstring& text) {
  std::string utf8 = Utf8(text);
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool ReadWholeFile(const std::wstring& path, std::string& contents) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  contents.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    contents.append(buffer, got);
  }
  return true;
}

// One token of a command line as the C runtime splits it (blanks and tabs separate,
// double quotes group, backslashes escape a quote). `pos` moves past the token; `start`
// and `end` give its raw extent.
bool NextToken(const std::wstring& line, size_t& pos, std::wstring& token, size_t& start,
               size_t& end) {
  while (pos < line.size() && (line[pos] == L' ' || line[pos] == L'\t')) ++pos;
  if (pos >= line.size()) return false;
  start = pos;
  token.clear();
  bool quoted = false;
  while (pos < line.size()) {
    wchar_t c = line[pos];
    if (!quoted && (c == L' ' || c == L'\t')) break;
    if (c == L'\\') {
      size_t count = 0;
      while (pos < line.size() && line[pos] == L'\\') {
        ++count;
        ++pos;
      }
      if (pos < line.size() && line[pos] == L'"') {
        token.append(count / 2, L'\\');
        if (count % 2) {
          token += L'"';
          ++pos;
        }
      } else {
        token.append(count, L'\\');
      }
      continue;
    }
    if (c == L'"') {
      quoted = !quoted;
    } else {
      token += c;
    }
    ++pos;
  }
  end = pos;
  return true;
}

struct Options {
  std::wstring answersPath;
  std::wstring transcriptPath;
  std::wstring argsFile;
  std::wstring progressPath;
  DWORD timeoutMs = 60000;
  DWORD stateWaitMs = kStateWaitMs;
  DWORD closeWaitMs = kCloseWaitMs;
  std::wstring program;      // the program token, decoded
  std::wstring commandLine;  // what CreateProcessW receives
};

bool ParseOptions(Options& options, std::wstring& error) {
  const std::wstring line = GetCommandLineW();
  size_t pos = 0, start = 0, end = 0;
  std::wstring token;
  if (!NextToken(line, pos, token, start, end)) {  // the driver's own name
    error = L"empty command line";
    return false;
  }
  bool separator = false;
  while (NextToken(line, pos, token, start, end)) {
    if (token == L"--" && end - start == 2) {
      separator = true;
      break;
    }
    std::wstring value;
    if (!NextToken(line, pos, value, start, end)) {
      error = L"option without a value: " + token;
      return false;
    }
    if (token == L"--answers") {
      options.answersPath = value;
    } else if (token == L"--transcript") {
      options.transcriptPath = value;
    } else if (token == L"--args-file") {
      options.argsFile = value;
    } else if (token == L"--progress") {
      options.progressPath = value;
    } else if (token == L"--timeout") {
      options.timeoutMs = static_cast<DWORD>(_wtoi(value.c_str())) * 1000;
    } else if (token == L"--state-timeout") {
      options.stateWaitMs = static_cast<DWORD>(_wtoi(value.c_str())) * 1000;
    } else if (token == L"--close-timeout") {
      options.closeWaitMs = static_cast<DWORD>(_wtoi(value.c_str())) * 1000;
    } else {
      error = L"unknown option: " + token;
      return false;
    }
  }
  if (!separator || options.answersPath.empty() || options.transcriptPath.empty()) {
    error = L"usage: ui_driver --answers F --transcript F [--timeout S] [--args-file F] "
            L"[--state-timeout S] [--close-timeout S] [--progress F] -- program [args]";
    return false;
  }
  while (pos < line.size() && (line[pos] == L' ' || line[pos] == L'\t')) ++pos;
  const size_t tail = pos;
  if (!NextToken(line, pos, options.program, start, end)) {
    error = L"no program after --";
    return false;
  }
  if (options.argsFile.empty()) {
    options.commandLine = line.substr(tail);
    return true;
  }
  std::string args;
  if (!ReadWholeFile(options.argsFile, args)) {
    error = L"cannot read " + options.argsFile;
    return false;
  }
  // The program token is quoted as a shell would: the start-up code of programs built
  // with mingw-w64 finds the end of an unquoted program name wrongly once it holds a
  // non-ASCII character.
  options.commandLine = L"\"" + options.program + L"\" " + FromUtf8(args);
  return true;
}

// One line of the answers file: the button to press and what the dialog must show first.
struct FolderAnswer {
  bool ok = true;
  bool statusGiven = false;  // false: the program's own folder
  std::wstring status;
};

std::vector<FolderAnswer> ReadAnswers(const std::wstring& path, bool& ok) {
  std::vector<FolderAnswer> answers;
  std::string contents;
  ok = ReadWholeFile(path, contents);
  size_t pos = 0;
  while (ok && pos < contents.size()) {
    size_t eol = contents.find('\n', pos);
    if (eol == std::string::npos) eol = contents.size();
    std::string line = contents.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FolderAnswer answer;
    const size_t tab = line.find('\t');
    std::string word = line.substr(0, tab);
    if (tab != std::string::npos) {
      answer.statusGiven = true;
      answer.status = FromUtf8(line.substr(tab + 1));
    }
    while (!word.empty() && word.back() == ' ') word.pop_back();
    if (word.empty() && tab == std::string::npos) continue;
    if (word == "OK") {
      answer.ok = true;
    } else if (word == "CANCEL") {
      answer.ok = false;
    } else {
      ok = false;
    }
    answers.push_back(answer);
  }
  return answers;
}

// The folder that holds the program, as a folder dialog's status shows it: no trailing
// backslash except for a drive's root.
std::wstring ProgramFolder(const std::wstring& program) {
  wchar_t full[MAX_PATH * 4];
  DWORD length = GetFullPathNameW(program.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return std::wstring();
  std::wstring path(full, length);
  size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos) return std::wstring();
  return path.substr(0, cut == 2 ? 3 : cut);
}

// Wine's folder dialog can only select a folder that a Windows process of the prefix has
// listed once, so every folder on the way to the program is listed before it starts.
void ListParentFolders(const std::wstring& program) {
  wchar_t full[MAX_PATH * 4];
  DWORD length = GetFullPathNameW(program.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return;
  std::wstring path(full, length);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != L'\\') continue;
    std::wstring pattern = path.substr(0, i + 1) + L"*";
    char narrow[MAX_PATH * 2];
    int size = WideCharToMultiByte(CP_ACP, 0, pattern.c_str(), -1, narrow, sizeof narrow,
                                   nullptr, nullptr);
    if (size == 0) continue;
    WIN32_FIND_DATAA found;
    UniqueFind search(FindFirstFileA(narrow, &found));
    while (search.Valid() && FindNextFileA(search.Get(), &found)) {
    }
  }
}

class Transcript {
 public:
  bool Open(const std::wstring& path) {
    file_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.Valid();
  }
  // Each line is written at once, so that a driver that is killed leaves what it saw.
  void Line(const std::string& json) {
    std::string text = json + "\n";
    DWORD written = 0;
    WriteFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  bool Close() { return file_.Close(); }

 private:
  UniqueFile file_;
};

std::wstring WindowText(HWND window) {
  if (!window) return std::wstring();
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64];
  int got = GetClassNameW(window, name, 64);
  return std::wstring(name, got > 0 ? static_cast<size_t>(got) : 0);
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> ChildrenOf(HWND dialog) {
  std::vector<HWND> children;
  EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// A top-level window of the program's process with the given class.
struct WindowSearch {
  DWORD processId;
  const wchar_t* className;
  bool visibleOnly;
  HWND found;
};

BOOL CALLBACK FindWindowOfClass(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId || (search->visibleOnly && !IsWindowVisible(window))) return TRUE;
  if (ClassOf(window) != search->className) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindProcessWindow(DWORD processId, const wchar_t* className, bool visibleOnly) {
  WindowSearch search = {processId, className, visibleOnly, nullptr};
  EnumWindows(FindWindowOfClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindProcessDialog(DWORD processId) { return FindProcessWindow(processId, L"#32770", true); }

bool IsFolderDialog(HWND dialog) {
  HWND tree = GetDlgItem(dialog, kFolderTreeId);
  return (tree && ClassOf(tree) == L"SysTreeView32") || GetDlgItem(dialog, kFolderTitleId);
}

std::string DescribeMessageBox(HWND dialog) {
  bool icon = false;
  std::string buttons;
  for (HWND child : ChildrenOf(dialog)) {
    if (!IsWindowVisible(child)) continue;
    std::wstring kind = ClassOf(child);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(kind.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
      // Wine keeps the icon control in every message box; only boxes with an icon
      // type put an icon into it. The box's thread answers from its modal loop; it may
      // still count as hung when it waited long without messages before the box, so
      // the question waits for the answer (within a bound) rather than giving up.
      DWORD_PTR shown = 0;
      SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_NORMAL, kCloseWaitMs, &shown);
      if (shown) icon = true;
    } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
      if (!buttons.empty()) buttons += ", ";
      buttons += JsonString(WindowText(child));
    }
  }
  return "\"kind\": \"message\", \"caption\": " + JsonString(WindowText(dialog)) +
         ", \"text\": " + JsonString(WindowText(GetDlgItem(dialog, kMessageTextId))) +
         ", \"icon\": " + (icon ? "true" : "false") + ", \"buttons\": [" + buttons + "]";
}

std::string DescribeFolderDialog(HWND dialog) {
  return "\"kind\": \"folder\", \"caption\": " + JsonString(WindowText(dialog)) +
         ", \"title\": " + JsonString(WindowText(GetDlgItem(dialog, kFolderTitleId))) +
         ", \"status\": " + JsonString(WindowText(GetDlgItem(dialog, kFolderStatusId)));
}

class Clock {
 public:
  Clock() : start_(GetTickCount()) {}
  DWORD Elapsed() const { return GetTickCount() - start_; }

 private:
  DWORD start_;
};

bool Shown(HWND window) { return window && IsWindowVisible(window); }

bool HasVisibleButton(HWND dialog) {
  for (HWND child : ChildrenOf(dialog)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Button") == 0 && IsWindowVisible(child)) return true;
  }
  return false;
}

// A message box is complete once its text and at least one button are visible.
bool MessageBoxComplete(HWND dialog) {
  return Shown(GetDlgItem(dialog, kMessageTextId)) && HasVisibleButton(dialog);
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// A folder dialog has reached its state once its buttons and tree are there and its status
// text is the expected one, which the program's callback sets once the selection it asked
// for in BFFM_INITIALIZED has landed.
bool FolderDialogReady(HWND dialog, const FolderAnswer& answer, const std::wstring& ownFolder) {
  if (!Shown(GetDlgItem(dialog, IDOK)) || !Shown(GetDlgItem(dialog, IDCANCEL)) ||
      !Shown(GetDlgItem(dialog, kFolderTreeId))) {
    return false;
  }
  const std::wstring status = WindowText(GetDlgItem(dialog, kFolderStatusId));
  if (!answer.statusGiven) return SameFolder(status, ownFolder);
  return status == answer.status;
}

enum class Wait { kReady, kGone, kTimedOut };

// Polls `ready` until it holds, the dialog or the program goes away, or `boundMs` passes.
template <typename Ready>
Wait WaitUntil(HWND dialog, HANDLE process, DWORD boundMs, Ready ready) {
  const Clock clock;
  for (;;) {
    if (!IsWindow(dialog) || !IsWindowVisible(dialog)) return Wait::kGone;
    if (ready()) return Wait::kReady;
    if (clock.Elapsed() >= boundMs) return Wait::kTimedOut;
    if (WaitForSingleObject(process, kPollMs) != WAIT_TIMEOUT) return Wait::kGone;
  }
}

// The exit code of a program the driver ended with a KILL action.
const UINT kKilledExitCode = 77;

// The progress window of the program, and what the tests do with it.
enum class ProgressAction { Stop, Escape, Close, Kill };

struct ProgressAnswer {
  ProgressAction action;
  bool byFile;        // the state: a file name shown, or a count of files done
  int done;
  std::wstring file;
  bool byCounting = false;  // or a count of files met while the program lists them
};

bool ReadProgressAnswers(const std::wstring& path, std::vector<ProgressAnswer>& answers) {
  if (path.empty()) return true;
  std::string contents;
  if (!ReadWholeFile(path, contents)) return false;
  size_t pos = 0;
  while (pos < contents.size()) {
    size_t eol = contents.find('\n', pos);
    if (eol == std::string::npos) eol = contents.size();
    std::string line = contents.substr(pos, eol - pos);
    pos = eol + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) return false;
    std::string action = line.substr(0, first);
    std::string kind = line.substr(first + 1, second - first - 1);
    std::string value = line.substr(second + 1);
    ProgressAnswer answer = {ProgressAction::Stop, kind == "file", 0, FromUtf8(value)};
    if (action == "ESCAPE") {
      answer.action = ProgressAction::Escape;
    } else if (action == "CLOSE") {
      answer.action = ProgressAction::Close;
    } else if (action == "KILL") {
      answer.action = ProgressAction::Kill;
    } else if (action != "STOP") {
      return false;
    }
    if (kind == "done" || kind == "counting") {
      answer.done = atoi(value.c_str());
      answer.byCounting = kind == "counting";
    } else if (kind != "file") {
      return false;
    }
    answers.push_back(answer);
  }
  return true;
}

HWND FindProgressWindow(DWORD processId) {
  static const std::wstring className = kProgressWindowClass;
  return FindProcessWindow(processId, className.c_str(), false);
}

// What the window shows. The counts line reads "<done> / <total> ...", or while the
// program lists its files "ファイルを数えています… <counting> 個"; the file line
// "読み込み中：<name>".
struct ProgressView {
  std::wstring caption, counts, section, file, time, button;
  int done = -1, total = -1;
  int counting = -1;
  bool enabled = false;
  RECT rect = {0, 0, 0, 0};  // on the screen

  std::wstring FileName() const {
    size_t colon = file.find(L'\xFF1A');
    return colon == std::wstring::npos ? std::wstring() : file.substr(colon + 1);
  }
};

ProgressView ReadProgress(HWND window) {
  ProgressView view;
  view.caption = WindowText(window);
  view.counts = WindowText(GetDlgItem(window, kProgressCountsId));
  view.section = WindowText(GetDlgItem(window, kProgressSectionId));
  view.file = WindowText(GetDlgItem(window, kProgressFileId));
  view.time = WindowText(GetDlgItem(window, kProgressTimeId));
  view.button = WindowText(GetDlgItem(window, kProgressCancelId));
  view.enabled = IsWindowEnabled(GetDlgItem(window, kProgressCancelId)) != FALSE;
  GetWindowRect(window, &view.rect);
  if (swscanf(view.counts.c_str(), L"%d / %d", &view.done, &view.total) != 2) {
    view.done = view.total = -1;
  }
  if (swscanf(view.counts.c_str(), L"ファイルを数えています… %d",
              &view.counting) != 1) {
    view.counting = -1;
  }
  return view;
}

std::string DescribeProgress(const char* event, const ProgressView& view, DWORD atMs) {
  return std::string("{\"progress\": \"") + event + "\", \"t_ms\": " + std::to_string(atMs) +
         ", \"caption\": " + JsonString(view.caption) + ", \"counts\": " +
         JsonString(view.counts) + ", \"done\": " + std::to_string(view.done) +
         ", \"total\": " + std::to_string(view.total) + ", \"counting\": " + std::to_string(view.counting) +
         ", \"section\": " +
         JsonString(view.section) + ", \"file\": " + JsonString(view.FileName()) +
         ", \"time\": " + JsonString(view.time) + ", \"button\": " + JsonString(view.button) +
         ", \"button_enabled\": " + (view.enabled ? "true" : "false") + ", \"rect\": [" +
         std::to_string(view.rect.left) + ", " + std::to_string(view.rect.top) + ", " +
         std::to_string(view.rect.right) + ", " + std::to_string(view.rect.bottom) + "]}";
}

const wchar_t kSeenProperty[] = L"UiDriverSeen";

// Watches the progress window on every poll: records it and takes the next action once
// its state is reached.
class ProgressWatch {
 public:
  explicit ProgressWatch(std::vector<ProgressAnswer> answers) : answers_(std::move(answers)) {}

  // Transcript lines for what changed since the last poll.
  std::vector<std::string> Poll(DWORD processId, DWORD nowMs) {
    std::vector<std::string> lines;
    HWND window = FindProgressWindow(processId);
    const bool shown = window && IsWindowVisible(window);
    if (!shown) {
      if (window_) lines.push_back(DescribeProgress("gone", last_, nowMs));
      window_ = nullptr;
      return lines;
    }
    ProgressView view = ReadProgress(window);
    if (window_ != window) {
      lines.push_back(DescribeProgress("shown", view, nowMs));
      // Marks the window as recorded, for test plug-ins that hold a decode until then.
      SetPropW(window, kSeenProperty, reinterpret_cast<HANDLE>(1));
    } else if (last_.counting >= 0 && view.counting < 0) {
      lines.push_back(DescribeProgress("counted", view, nowMs));
    } else if (view.section != last_.section) {
      lines.push_back(DescribeProgress("section", view, nowMs));
    }
    window_ = window;
    last_ = view;
    if (next_ < answers_.size() && Reached(answers_[next_], view)) {
      lines.push_back(DescribeProgress(ActionName(answers_[next_].action), view, nowMs));
      Act(window, answers_[next_].action);
      ++next_;
    }
    return lines;
  }

  // The last line when the program has ended with the window still recorded.
  std::vector<std::string> Finish(DWORD nowMs) {
    std::vector<std::string> lines;
    if (window_) lines.push_back(DescribeProgress("gone", last_, nowMs));
    window_ = nullptr;
    return lines;
  }

  HWND Window() const { return window_; }

 private:
  static bool Reached(const ProgressAnswer& answer, const ProgressView& view) {
    if (!view.enabled) return false;
    if (answer.byCounting) return view.counting >= answer.done;
    return answer.byFile ? view.FileName() == answer.file : view.done >= answer.done;
  }

  static const char* ActionName(ProgressAction action) {
    switch (action) {
      case ProgressAction::Stop: return "STOP";
      case ProgressAction::Escape: return "ESCAPE";
      case ProgressAction::Close: return "CLOSE";
      case ProgressAction::Kill: return "KILL";
    }
    return "";
  }

  static void Act(HWND window, ProgressAction action) {
    HWND button = GetDlgItem(window, kProgressCancelId);
    switch (action) {
      case ProgressAction::Stop:
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(kProgressCancelId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        break;
      case ProgressAction::Escape: {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        HWND focus = button;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) &&
            info.hwndFocus) {
          focus = info.hwndFocus;
        }
        PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0000001);
        break;
      }
      case ProgressAction::Close:
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case ProgressAction::Kill: {
        // The program dies as if the user ended it in the task manager.
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
        if (process) {
          TerminateProcess(process, kKilledExitCode);
          CloseHandle(process);
        }
        break;
      }
    }
  }

  std::vector<ProgressAnswer> answers_;
  size_t next_ = 0;
  HWND window_ = nullptr;
  ProgressView last_;
};

bool Above(HWND window, HWND other) {
  for (HWND below = GetWindow(window, GW_HWNDNEXT); below; below = GetWindow(below, GW_HWNDNEXT)) {
    if (below == other) return true;
  }
  return false;
}

// An owned dialog is where a user sees it once it lies above its shown owner. Under load
// Wine can show the dialog first and settle the order of the two windows only later.
bool AboveItsOwner(HWND dialog) {
  HWND owner = GetWindow(dialog, GW_OWNER);
  return !owner || !IsWindowVisible(owner) || Above(dialog, owner);
}

// The owner of a dialog, for its transcript line.
std::string OwnerFields(HWND dialog, DWORD processId) {
  HWND progress = FindProgressWindow(processId);
  HWND owner = GetWindow(dialog, GW_OWNER);
  if (!progress || owner != progress) return ", \"owner\": \"none\"";
  return std::string(", \"owner\": \"progress\", \"over_progress\": ") +
         (Above(dialog, progress) ? "true" : "false");
}

int Fail(Transcript* transcript, const std::wstring& error) {
  if (transcript) transcript->Line("{\"error\": " + JsonString(error) + "}");
  fprintf(stderr, "ui_driver: %s\n", Utf8(error).c_str());
  return kDriverFailure;
}

// The program's dialog did not behave: recorded with what the dialog showed, the program
// ended. Never answered on a guess.
int GiveUp(Transcript& transcript, HANDLE process, const std::string& why,
           const std::string& dialog) {
  transcript.Line("{\"failure\": " + JsonString(FromUtf8(why)) + ", \"dialog\": {" + dialog +
                  "}}");
  fprintf(stderr, "ui_driver: %s\n", why.c_str());
  TerminateProcess(process, kDialogFailure);
  WaitForSingleObject(process, kTerminateWaitMs);
  return kDialogFailure;
}

std::string Describe(HWND dialog, bool folder) {
  return folder ? DescribeFolderDialog(dialog) : DescribeMessageBox(dialog);
}

int Drive(const Options& options, Transcript& transcript) {
  bool answersOk = false;
  const std::vector<FolderAnswer> answers = ReadAnswers(options.answersPath, answersOk);
  if (!answersOk) return Fail(&transcript, L"cannot read answers from " + options.answersPath);
  const std::wstring ownFolder = ProgramFolder(options.program);
  std::vector<ProgressAnswer> progressAnswers;
  if (!ReadProgressAnswers(options.progressPath, progressAnswers)) {
    return Fail(&transcript, L"cannot read progress answers from " + options.progressPath);
  }
  ProgressWatch progress(std::move(progressAnswers));

  ListParentFolders(options.program);

  std::wstring commandLine = options.commandLine;  // CreateProcessW may write into it
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return Fail(&transcript, L"cannot start: " + options.commandLine);
  }
  UniqueFile process(started.hProcess);
  UniqueFile thread(started.hThread);
  transcript.Line("{\"started\": true, \"pid\": " + std::to_string(started.dwProcessId) + "}");

  const Clock clock;
  DWORD lastAnswer = 0;
  size_t nextAnswer = 0;

  for (;;) {
    if (WaitForSingleObject(process.Get(), kPollMs) == WAIT_OBJECT_0) break;
    for (const std::string& line : progress.Poll(started.dwProcessId, clock.Elapsed())) {
      transcript.Line(line);
    }
    if (clock.Elapsed() >= options.timeoutMs) {
      TerminateProcess(process.Get(), kTimeoutExit);
      WaitForSingleObject(process.Get(), kTerminateWaitMs);
      transcript.Line("{\"timeout\": true}");
      return kTimeoutExit;
    }
    HWND dialog = FindProcessDialog(started.dwProcessId);
    if (!dialog) continue;

    const DWORD seenAt = clock.Elapsed();
    // Every visible #32770 window of the program is taken for a folder dialog or a message
    // box; a window of another kind that the program shows (one that only watches the
    // run) needs its own reader here, or it fails as a box that never became complete.
    // The progress window is of its own class, never found here, and read by `progress`.
    const bool folder = IsFolderDialog(dialog);
    const FolderAnswer answer = folder && nextAnswer < answers.size() ? answers[nextAnswer]
                                                                       : FolderAnswer();
    const auto complete = [&] {
      return folder ? FolderDialogReady(dialog, answer, ownFolder) : MessageBoxComplete(dialog);
    };
    const Wait state = WaitUntil(dialog, process.Get(), options.stateWaitMs,
                                 [&] { return complete() && AboveItsOwner(dialog); });
    if (state == Wait::kGone) continue;
    if (state == Wait::kTimedOut) {
      const std::wstring wanted = answer.statusGiven ? answer.status : ownFolder;
      const std::string bound = std::to_string(options.stateWaitMs / 1000) + " s";
      if (complete()) {
        return GiveUp(transcript, process.Get(),
                      "dialog never reached its state: below the window that owns it after " +
                          bound,
                      Describe(dialog, folder) + OwnerFields(dialog, started.dwProcessId));
      }
      return GiveUp(transcript, process.Get(),
                    folder ? "dialog never reached its state: status text not \"" +
                                 Utf8(wanted) + "\" after " + bound
                           : "dialog never reached its state: message box without its text "
                             "or buttons after " + bound,
                    Describe(dialog, folder));
    }
    const DWORD readyAt = clock.Elapsed();
    if (folder) ++nextAnswer;
    std::string line = "{\"t_ms\": " + std::to_string(seenAt) +
                       ", \"since_answer_ms\": " + std::to_string(seenAt - lastAnswer) +
                       ", \"ready_ms\": " + std::to_string(readyAt - seenAt) + ", " +
                       Describe(dialog, folder) + OwnerFields(dialog, started.dwProcessId);
    line += std::string(", \"answer\": ") + (answer.ok ? "\"OK\"" : "\"CANCEL\"") + "}";
    transcript.Line(line);

    PostMessageW(dialog, WM_COMMAND, answer.ok ? IDOK : IDCANCEL, 0);
    lastAnswer = clock.Elapsed();
    // The answered dialog must go away before anything else is looked at; one that stays
    // is a fault of the program (or a spent answer), not something to answer twice.
    if (WaitUntil(dialog, process.Get(), options.closeWaitMs, [] { return false; }) ==
        Wait::kTimedOut) {
      return GiveUp(transcript, process.Get(),
                    "dialog still open " + std::to_string(options.closeWaitMs / 1000) +
                        " s after its answer",
                    Describe(dialog, folder));
    }
  }

  for (const std::string& line : progress.Finish(clock.Elapsed())) transcript.Line(line);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) return Fail(&transcript, L"no exit code");
  transcript.Line("{\"exit\": " + std::to_string(static_cast<int>(code)) + "}");
  return static_cast<int>(code);
}

}  // namespace

int main() {
  Options options;
  std::wstring error;
  if (!ParseOptions(options, error)) return Fail(nullptr, error);
  Transcript transcript;
  if (!transcript.Open(options.transcriptPath)) {
    return Fail(nullptr, L"cannot write " + options.transcriptPath);
  }
  int code = Drive(options, transcript);
  if (!transcript.Close()) return Fail(nullptr, L"cannot close " + options.transcriptPath);
  return code;
}
