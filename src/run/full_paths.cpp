#include "run/full_paths.h"

#include <windows.h>

#include <algorithm>

namespace {

bool IsFolderOnDisk(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : path) {
    if (IsPathSeparator(c)) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && IsPathSeparator(folder.back())) return folder + name;
  return folder + L"\\" + name;
}

std::wstring StripTrailingSeparators(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::wstring NamePart(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return std::wstring(full, length);
}

std::wstring FullPathOf(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

std::wstring ExtendedLengthPath(const std::wstring& given) {
  if (given.compare(0, 4, L"\\\\?\\") == 0) return given;
  // The extended form is taken as it is written: backslashes only, no "." or ".." parts.
  std::vector<std::wstring> parts = SplitPath(given);
  if (std::find(parts.begin(), parts.end(), L".") != parts.end() ||
      std::find(parts.begin(), parts.end(), L"..") != parts.end()) {
    return given;
  }
  std::wstring path = given;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  if (path.size() >= 3 && path[1] == L':' && IsPathSeparator(path[2])) return L"\\\\?\\" + path;
  if (path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && path[2] != L'.' &&
      path[2] != L'?') {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return path;
}

bool MakeFolders(const std::wstring& folder) {
  std::wstring path = StripTrailingSeparators(folder);
  if (path.empty()) return false;
  // The folders below the root are made: after "C:\", or after "\\server\share\".
  size_t start = 0;
  if (path.size() >= 2 && path[1] == L':') {
    start = 3;
  } else if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    int separators = 0;
    for (start = 0; start < path.size() && separators < 4; ++start) separators += IsPathSeparator(path[start]);
  }
  for (size_t end = start; end <= path.size(); ++end) {
    if (end < path.size() && !IsPathSeparator(path[end])) continue;
    std::wstring part = path.substr(0, end);
    // A failure shows in the end: the folder asked for is not there.
    if (end > start && !IsFolderOnDisk(part)) CreateDirectoryW(part.c_str(), nullptr);
  }
  return IsFolderOnDisk(path);
}

std::wstring OutputPathOf(const std::wstring& outputFolder, const std::wstring& subfolder,
                          const std::wstring& inputPath, const std::wstring& extension) {
  std::wstring name = NamePart(inputPath);
  size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return outputFolder + subfolder + name + L"." + extension;
}
