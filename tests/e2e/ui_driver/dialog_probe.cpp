// dialog_probe: a small program with the same kinds of dialogs as pelmora.exe, so that the
// UI driver can be checked on its own.
//
// It shows a message box with an icon whose text repeats its command line, then a folder
// dialog that opens on the probe's own folder and shows the selected path as status text,
// then a plain message box with the chosen path ("キャンセル" when cancelled).
// Exit code: 1 when a folder was chosen, 2 when the dialog was cancelled.
// With the command line "wait", it shows one message box and then waits until the process
// is ended, for the driver's timeout. With "reg <root>\<key>\<value>" (root
// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; a trailing backslash names the default value)
// it shows the value as "<type>:<data>" or "missing" and exits with 3. With "write <file>"
// it writes "probe" into the file and exits with 0, without a dialog; with "crash" it
// reads through a null pointer (an access violation, exit code 0xC0000005). With
// "stubborn" it shows a box like a message box that ignores its buttons and stays open.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kCaption[] = "ぷろーぶ ";

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM param, LPARAM) {
  if (message == BFFM_INITIALIZED) {
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char* cut = nullptr;
    for (char* p = self; *p; p = CharNextA(p)) {
      if (*p == '\\') cut = p;
    }
    if (cut) cut[1] = '\0';
    SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(self));
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(param), path)) {
      SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

int ShowRegistryValue(const char* path) {
  char text[1200] = "missing";
  char copy[MAX_PATH];
  snprintf(copy, sizeof copy, "%s", path);
  char* firstCut = strchr(copy, '\\');
  char* lastCut = strrchr(copy, '\\');
  if (firstCut && lastCut > firstCut) {
    *firstCut = '\0';
    *lastCut = '\0';
    HKEY root = strcmp(copy, "HKEY_LOCAL_MACHINE") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, firstCut + 1, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      BYTE data[1024] = {};
      DWORD type = 0, size = sizeof data - 1;
      if (RegQueryValueExA(key, lastCut + 1, nullptr, &type, data, &size) == ERROR_SUCCESS) {
        if (type == REG_DWORD) {
          DWORD number = 0;
          memcpy(&number, data, sizeof number);
          snprintf(text, sizeof text, "%lu:%lu", type, number);
        } else {
          snprintf(text, sizeof text, "%lu:%s", type, reinterpret_cast<char*>(data));
        }
      }
      RegCloseKey(key);
    }
  }
  MessageBoxA(nullptr, text, kCaption, MB_OK);
  return 3;
}

INT_PTR CALLBACK IgnoreButtons(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG || message == WM_COMMAND;
}

// A dialog with a message box's text (id 65535) and OK button, made from a template in
// memory, that never closes.
int ShowStubbornBox() {
  alignas(4) WORD words[128] = {};
  size_t at = 0;
  auto dword = [&](DWORD value) {
    words[at++] = LOWORD(value);
    words[at++] = HIWORD(value);
  };
  auto text = [&](const wchar_t* value) {
    do {
      words[at++] = static_cast<WORD>(*value);
    } while (*value++);
  };
  auto align = [&] {
    if (at % 2) ++at;
  };
  dword(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME);
  dword(0);
  words[at++] = 2;  // controls
  words[at++] = 10, words[at++] = 10, words[at++] = 160, words[at++] = 60;
  words[at++] = 0;  // no menu
  words[at++] = 0;  // the dialog class
  text(L"stubborn");
  align();
  dword(WS_CHILD | WS_VISIBLE | SS_LEFT);
  dword(0);
  words[at++] = 5, words[at++] = 5, words[at++] = 150, words[at++] = 20;
  words[at++] = 0xFFFF;  // id 65535
  words[at++] = 0xFFFF, words[at++] = 0x0082;  // Static
  text(L"stays open");
  words[at++] = 0;
  align();
  dword(WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON);
  dword(0);
  words[at++] = 55, words[at++] = 35, words[at++] = 50, words[at++] = 14;
  words[at++] = IDOK;
  words[at++] = 0xFFFF, words[at++] = 0x0080;  // Button
  text(L"OK");
  words[at++] = 0;
  DialogBoxIndirectW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(words), nullptr, IgnoreButtons);
  return 5;
}

int WriteProbeFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, "probe", 5, &written, nullptr);
  return CloseHandle(file) && wrote && written == 5 ? 0 : 4;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  if (strcmp(commandLine, "wait") == 0) {
    MessageBoxA(nullptr, "待っています", kCaption, MB_OK);
    Sleep(INFINITE);
  }

  if (strncmp(commandLine, "reg ", 4) == 0) return ShowRegistryValue(commandLine + 4);
  if (strncmp(commandLine, "write ", 6) == 0) return WriteProbeFile(commandLine + 6);
  if (strcmp(commandLine, "stubborn") == 0) return ShowStubbornBox();
  if (strcmp(commandLine, "crash") == 0) {
    volatile uintptr_t nowhere = 0;  // volatile: the compiler cannot see that it is null
    return *reinterpret_cast<volatile int*>(nowhere);
  }

  char text[1200];
  snprintf(text, sizeof text, "表示の確認\n[%s]", commandLine);
  MessageBoxA(nullptr, text, kCaption, MB_ICONINFORMATION);

  char name[MAX_PATH] = "";
  BROWSEINFOA info = {};
  info.pszDisplayName = name;
  info.lpszTitle = "ソフトの表を選んで下さい。";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  info.lpfn = BrowseCallback;
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  char path[MAX_PATH] = "キャンセル";
  if (chosen) {
    SHGetPathFromIDListA(chosen, path);
    CoTaskMemFree(chosen);
  }
  MessageBoxA(nullptr, path, kCaption, MB_OK);
  return chosen ? 1 : 2;
}
