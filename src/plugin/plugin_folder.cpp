#include "plugin/plugin_folder.h"

#include <windows.h>

#include <cwchar>

#include "common/holders.h"

namespace {

bool Append(wchar_t* dest, size_t size, const wchar_t* text) {
  size_t used = std::wcslen(dest);
  size_t length = std::wcslen(text);
  if (used + length >= size) return false;
  std::wmemcpy(dest + used, text, length + 1);
  return true;
}

}  // namespace

bool NormalisePluginFolder(const wchar_t* folder, wchar_t* dest, size_t size) {
  if (size == 0) return false;
  dest[0] = L'\0';
  if (!folder) folder = L"";
  if (folder[0] == L'\0' || folder[0] == L'\\') {
    if (!Append(dest, size, L".")) return false;
  }
  if (!Append(dest, size, folder)) return false;
  size_t length = std::wcslen(dest);
  return dest[length - 1] == L'\\' || Append(dest, size, L"\\");
}

bool PluginSearchFolder(const wchar_t* folder, wchar_t* dest, size_t size) {
  wchar_t normalised[1024];
  if (!NormalisePluginFolder(folder, normalised, sizeof(normalised) / sizeof(normalised[0]))) return false;
  if (size == 0 || size > MAXDWORD) return false;
  DWORD length = GetFullPathNameW(normalised, static_cast<DWORD>(size), dest, nullptr);
  return length != 0 && length < size;
}

void ListPluginFiles(const wchar_t* searchFolder, std::vector<std::wstring>* paths) {
  std::wstring folder = searchFolder;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"*.spi").c_str(), &found));
  if (!search.Valid()) return;
  do {
    paths->push_back(folder + found.cFileName);
  } while (FindNextFileW(search.Get(), &found));
}
