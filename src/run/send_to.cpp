#include "run/send_to.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

const SendToShortcut kSendToShortcuts[kSendToShortcutCount] = {
    {L"ぺるもらで PNG に変換.lnk", L"/to:PNG"},
    {L"ぺるもらで BMP に変換.lnk", L"/to:BMP"},
    {L"ぺるもらで JPEG に変換.lnk", L"/to:JPEG"},
};

namespace {

// COM for this thread while the object lives. A thread already in the other apartment
// kind can still use the shell's link object.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// One COM interface pointer, released when the holder goes.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  Interface* operator->() const { return pointer_; }
  Interface* Get() const { return pointer_; }
  // For the call that fills it: `ppv` of CoCreateInstance or QueryInterface.
  void** Out() { return reinterpret_cast<void**>(&pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

std::wstring ShortcutPath(const std::wstring& folder, const SendToShortcut& shortcut) {
  return folder + L"\\" + shortcut.fileName;
}

enum class SaveResult { Saved, ComFailed, WriteFailed };

SaveResult SaveShortcut(const std::wstring& path, const std::wstring& programPath, const wchar_t* arguments) {
  ComRef<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out()))) {
    return SaveResult::ComFailed;
  }
  ComRef<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.Out()))) return SaveResult::ComFailed;
  if (FAILED(link->SetPath(programPath.c_str())) || FAILED(link->SetArguments(arguments))) {
    return SaveResult::WriteFailed;
  }
  return SUCCEEDED(file->Save(path.c_str(), TRUE)) ? SaveResult::Saved : SaveResult::WriteFailed;
}

}  // namespace

std::wstring SendToFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_SendTo, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);  // also when it failed: the call may still have set it
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

SendToResult InstallShortcutsIn(const std::wstring& folder, const std::wstring& programPath) {
  SendToResult result;
  result.folder = folder;
  ComScope com;
  if (!com.Usable()) {
    result.status = SendToStatus::ComFailed;
    return result;
  }
  for (int i = 0; i < kSendToShortcutCount; ++i) {
    std::wstring path = ShortcutPath(folder, kSendToShortcuts[i]);
    SaveResult saved = SaveShortcut(path, programPath, kSendToShortcuts[i].arguments);
    if (saved == SaveResult::Saved) continue;
    // Leave no half set behind: the shortcuts of this call go again.
    for (int j = 0; j <= i; ++j) DeleteFileW(ShortcutPath(folder, kSendToShortcuts[j]).c_str());
    result.status = saved == SaveResult::ComFailed ? SendToStatus::ComFailed : SendToStatus::WriteFailed;
    result.path = path;
    return result;
  }
  return result;
}

SendToResult RemoveShortcutsFrom(const std::wstring& folder) {
  SendToResult result;
  result.folder = folder;
  for (const SendToShortcut& shortcut : kSendToShortcuts) {
    std::wstring path = ShortcutPath(folder, shortcut);
    if (DeleteFileW(path.c_str())) {
      ++result.removed;
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
    if (result.status == SendToStatus::Done) {
      result.status = SendToStatus::RemoveFailed;
      result.path = path;
    }
  }
  return result;
}

SendToResult InstallSendToShortcuts(const std::wstring& programPath) {
  std::wstring folder = SendToFolder();
  if (folder.empty()) {
    SendToResult result;
    result.status = SendToStatus::NoFolder;
    return result;
  }
  return InstallShortcutsIn(folder, programPath);
}

SendToResult RemoveSendToShortcuts() {
  std::wstring folder = SendToFolder();
  if (folder.empty()) {
    SendToResult result;
    result.status = SendToStatus::NoFolder;
    return result;
  }
  return RemoveShortcutsFrom(folder);
}
