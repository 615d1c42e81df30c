/* The benchmark's driver: starts pelmora on a job, answers the output folder dialog with
 * OK once the program's initial selection has landed, and the closing box with OK; prints
 * what a user waits for and nothing more.
 *
 *   driver TIMEOUT_SECONDS PROGRAM [ARGUMENTS...]
 *
 * Prints one line: "startup_ms S convert_ms C exit E", then the closing box's text (UTF-8)
 * on the next. S is from the program's start to its first dialog seen; C from the folder
 * dialog's OK to the closing box seen. Exits with the program's exit code, 124 on timeout,
 * 125 when the program cannot be started or shows something unexpected.
 *
 * It looks for dialogs of the program's process every millisecond or so with a handful of
 * calls (FindWindowExW over dialog windows only) and never reads the progress window, so
 * that it costs the Wine server next to nothing while the run converts. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kFolderTree = 14145, kFolderStatus = 14147, kBoxText = 65535, kPollMs = 1 };

static double NowMs(void) {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

/* A visible dialog window of the process, or NULL. */
static HWND FindDialog(DWORD pid) {
  HWND w = NULL;
  while ((w = FindWindowExW(NULL, w, L"#32770", NULL)) != NULL) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w)) return w;
  }
  return NULL;
}

/* Wine's folder dialog selects only folders that some process of the prefix has listed:
 * list each folder above the program once, as Explorer would have. */
static void ListParentFolders(const char* program) {
  char path[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(program, sizeof path, path, NULL);
  if (n == 0 || n >= sizeof path - 2) return;
  for (DWORD i = 0; i < n; ++i) {
    if (path[i] != '\\') continue;
    char pattern[MAX_PATH * 2];
    memcpy(pattern, path, i + 1);
    pattern[i + 1] = '*';
    pattern[i + 2] = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    while (FindNextFileA(search, &found)) {
    }
    FindClose(search);
  }
}

/* The command line after the first two arguments, exactly as given. */
static const wchar_t* ProgramCommandLine(void) {
  const wchar_t* s = GetCommandLineW();
  for (int skip = 0; skip < 2; ++skip) {
    int quoted = 0;
    while (*s == L' ' || *s == L'\t') ++s;
    while (*s && (quoted || (*s != L' ' && *s != L'\t'))) {
      if (*s == L'"') quoted = !quoted;
      ++s;
    }
  }
  while (*s == L' ' || *s == L'\t') ++s;
  return s;
}

static int Fail(const char* what) {
  printf("error %s\n", what);
  return 125;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: driver TIMEOUT_SECONDS PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const double timeout = 1000.0 * atof(argv[1]);
  ListParentFolders(argv[2]);
  wchar_t command[32768];
  wcsncpy(command, ProgramCommandLine(), 32767);
  command[32767] = 0;
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {0};
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started))
    return Fail("cannot start the program");
  const double start = NowMs();
  double seen_folder = -1, answered = -1, seen_box = -1;
  wchar_t text[4096] = L"";
  DWORD code = 0;
  for (;;) {
    if (WaitForSingleObject(started.hProcess, kPollMs) == WAIT_OBJECT_0) break;
    if (NowMs() - start > timeout) {
      TerminateProcess(started.hProcess, 124);
      printf("error timeout\n");
      return 124;
    }
    HWND dialog = FindDialog(started.dwProcessId);
    if (!dialog) continue;
    const double now = NowMs();
    if (answered < 0) {
      /* The folder dialog: answered once its status text shows the initial selection. */
      if (!GetDlgItem(dialog, kFolderTree)) return Fail("first dialog is not the folder dialog");
      if (seen_folder < 0) seen_folder = now;
      if (GetDlgItemTextW(dialog, kFolderStatus, text, 4096) == 0 || !GetDlgItem(dialog, IDOK))
        continue;
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      answered = NowMs();
      while (IsWindow(dialog) && WaitForSingleObject(started.hProcess, kPollMs) == WAIT_TIMEOUT) {
      }
      continue;
    }
    /* The closing box: answered once its text is there. */
    if (seen_box < 0) seen_box = now;
    if (GetDlgItemTextW(dialog, kBoxText, text, 4096) == 0 || !GetDlgItem(dialog, IDOK)) continue;
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    WaitForSingleObject(started.hProcess, 60000);
    break;
  }
  GetExitCodeProcess(started.hProcess, &code);
  if (seen_box < 0) {
    printf("error the program ended (exit %lu) without a closing box; folder dialog %s\n", (unsigned long)code, answered < 0 ? "never answered" : "answered");
    return 125;
  }
  char utf8[16384];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  printf("startup_ms %.1f convert_ms %.1f exit %lu\n%s\n", seen_folder - start,
         seen_box - answered, (unsigned long)code, utf8);
  return (int)code;
}
