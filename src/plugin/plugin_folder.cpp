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

bool EndsWithNoCase(const std::wstring& text, const wchar_t* end) {
  size_t length = std::wcslen(end);
  return text.size() >= length &&
         CompareStringOrdinal(text.c_str() + text.size() - length, -1, end, -1, TRUE) == CSTR_EQUAL;
}

bool ReadAt(HANDLE file, DWORD offset, void* buffer, DWORD bytes) {
  OVERLAPPED at = {};
  at.Offset = offset;
  DWORD got = 0;
  return ReadFile(file, buffer, bytes, &got, &at) && got == bytes;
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

PluginKind PluginKindOf(const std::wstring& path) {
  return EndsWithNoCase(path, L".sph") ? PluginKind::Bits64 : PluginKind::Bits32;
}

bool PluginMachineMatches(const std::wstring& path, PluginKind kind) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  IMAGE_DOS_HEADER dos;
  if (!ReadAt(file.Get(), 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
    return false;
  }
  struct {
    DWORD signature;
    IMAGE_FILE_HEADER file;
  } pe;
  if (!ReadAt(file.Get(), static_cast<DWORD>(dos.e_lfanew), &pe, sizeof(pe)) ||
      pe.signature != IMAGE_NT_SIGNATURE) {
    return false;
  }
  WORD wanted = kind == PluginKind::Bits64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  return pe.file.Machine == wanted && (pe.file.Characteristics & IMAGE_FILE_DLL) != 0;
}

void ListPluginFiles(const wchar_t* searchFolder, std::vector<std::wstring>* paths) {
  std::wstring folder = searchFolder;
  WIN32_FIND_DATAW found;
#ifdef _WIN64
  // Both kinds in one search, so that they come in the folder's own order.
  UniqueFind search(FindFirstFileW((folder + L"*.sp?").c_str(), &found));
#else
  UniqueFind search(FindFirstFileW((folder + L"*.spi").c_str(), &found));
#endif
  if (!search.Valid()) return;
  do {
    std::wstring name = found.cFileName;
#ifdef _WIN64
    if (!EndsWithNoCase(name, L".spi") && !EndsWithNoCase(name, L".sph")) continue;
#endif
    paths->push_back(folder + name);
  } while (FindNextFileW(search.Get(), &found));
}
