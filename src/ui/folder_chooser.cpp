#include "ui/folder_chooser.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "common/path_text.h"
#include "ui/dialog_owner.h"

const char kOutputFolderTitle[] = "出力先のフォルダを選んで下さい。";
const char kBaseFolderTitle[] = "どのフォルダから読み込みますか？";

namespace {

// BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT.
const UINT kBrowseFlags = 5;
static_assert(kBrowseFlags == (BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT), "dialog flags");

// The folder dialog needs COM on this thread; balanced on every way out.
class ComApartment {
 public:
  ComApartment() : initialized_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComApartment() {
    if (initialized_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_;
};

// The folder that holds the program's executable, with its trailing backslash
// (C:\Tools\ for C:\Tools\conv.exe). The cut is made by character, so a folder name
// ending in a double-byte character with a 0x5C second byte stays whole.
bool ProgramFolder(char* folder, DWORD size) {
  char modulePath[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const char* lastBackslash = FindLastBackslash(modulePath);
  if (!lastBackslash) return false;
  size_t folderLength = static_cast<size_t>(lastBackslash - modulePath) + 1;
  if (folderLength >= size) return false;
  std::memcpy(folder, modulePath, folderLength);
  folder[folderLength] = '\0';
  return true;
}

}  // namespace

int CALLBACK BrowseCallback(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM /*lpData*/) {
  if (uMsg == BFFM_INITIALIZED) {
    char selection[MAX_PATH];
    if (ProgramFolder(selection, sizeof selection)) {
      SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(selection));
    }
  } else if (uMsg == BFFM_SELCHANGED) {
    char statusPath[MAX_PATH];
    if (SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), statusPath)) {
      SendMessageA(hwnd, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(statusPath));
    }
  }
  return 0;
}

bool ChooseFolder(const char* title, char* folder) {
  ComApartment com;
  RunDialog dialog;
  char path[MAX_PATH] = "";

  BROWSEINFOA settings;
  std::memset(&settings, 0, sizeof settings);
  settings.hwndOwner = dialog.Owner();
  settings.pidlRoot = nullptr;
  settings.pszDisplayName = path;
  settings.lpszTitle = title;
  settings.ulFlags = kBrowseFlags;
  settings.lpfn = BrowseCallback;
  settings.lParam = 0;

  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&settings);
  if (!chosen) return false;
  BOOL hasPath = SHGetPathFromIDListA(chosen, path);
  CoTaskMemFree(chosen);
  if (!hasPath) return false;
  return CopyText(folder, MAX_PATH, path);
}
