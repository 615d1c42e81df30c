#include "ui/folder_chooser.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "common/trace.h"
#include "ui/dialog_owner.h"

const wchar_t kOutputFolderTitle[] = L"出力先のフォルダを選んで下さい。";
const wchar_t kBaseFolderTitle[] = L"どのフォルダから読み込みますか？";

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
// (C:\Tools\ for C:\Tools\conv.exe), into `folder` of MAX_PATH units.
bool ProgramFolder(wchar_t* folder) {
  DWORD length = GetModuleFileNameW(nullptr, folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  wchar_t* lastBackslash = std::wcsrchr(folder, L'\\');
  if (!lastBackslash) return false;
  lastBackslash[1] = L'\0';
  return true;
}

}  // namespace

int CALLBACK BrowseCallback(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  if (uMsg == BFFM_INITIALIZED) {
    // The dialog shows once this returns: the time to the first dialog ends here.
    trace::Span span("dialog initial selection");
    const wchar_t* initial = reinterpret_cast<const wchar_t*>(lpData);
    wchar_t selection[MAX_PATH];
    if (initial && initial[0] != L'\0') {
      SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(initial));
    } else if (ProgramFolder(selection)) {
      SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(selection));
    }
  } else if (uMsg == BFFM_SELCHANGED) {
    wchar_t statusPath[MAX_PATH];
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), statusPath)) {
      SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(statusPath));
    }
  }
  return 0;
}

bool ChooseFolder(const wchar_t* title, std::wstring* folder, const std::wstring& initialFolder) {
  trace::Span span("folder dialog");  // until it is answered
  ComApartment com;
  RunDialog dialog;
  wchar_t path[MAX_PATH] = L"";

  BROWSEINFOW settings;
  std::memset(&settings, 0, sizeof settings);
  settings.hwndOwner = dialog.Owner();
  settings.pidlRoot = nullptr;
  settings.pszDisplayName = path;
  settings.lpszTitle = title;
  settings.ulFlags = kBrowseFlags;
  settings.lpfn = BrowseCallback;
  settings.lParam = reinterpret_cast<LPARAM>(initialFolder.c_str());

  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&settings);
  if (!chosen) return false;
  BOOL hasPath = SHGetPathFromIDListW(chosen, path);
  CoTaskMemFree(chosen);
  if (!hasPath) return false;
  *folder = path;
  return true;
}
