#include "run/path_key.h"

#include <windows.h>

#include <cstdio>

#include "common/path_text.h"
#include "common/text_codec.h"
#include "run/full_paths.h"

std::string PathKey(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty()) return std::string();
  HANDLE file = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (known) {
      char key[64];
      std::snprintf(key, sizeof key, "#%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                    static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
      return key;
    }
  }
  return LongPathKey(full);
}

std::string LongPathKey(const std::wstring& path) {
  std::wstring full = FullPath(path);
  if (full.empty()) return std::string();
  // Its folder in its long form, then its name.
  std::wstring folder = FolderPart(full);
  wchar_t longFolder[MAX_PATH];
  DWORD length = folder.empty() ? 0 : GetLongPathNameW(folder.c_str(), longFolder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) full = std::wstring(longFolder, length) + full.substr(folder.size());
  CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
  return Utf8FromWide(full);
}

