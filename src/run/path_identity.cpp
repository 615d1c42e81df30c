#include "run/path_identity.h"

#include <cwchar>

#include "run/full_paths.h"
#include "run/path_key.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.compare(0, std::wcslen(start), start) == 0; }

// The length of the root of a full path, through the backslash after it: 3 for "C:\",
// 7 for "\\?\C:\", up to the share's backslash for "\\server\share\" and
// "\\?\UNC\server\share\". 0 when the path is not full.
size_t RootLength(const std::wstring& path) {
  size_t start = 0;
  bool share = false;
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    start = 8;
    share = true;
  } else if (StartsWith(path, L"\\\\?\\")) {
    start = 4;
  } else if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    start = 2;
    share = true;
  }
  if (!share) {
    if (path.size() < start + 2 || path[start + 1] != L':') return 0;
    return path.size() == start + 2 ? start + 2 : (IsPathSeparator(path[start + 2]) ? start + 3 : 0);
  }
  // "server\share\": the second separator after the start, or the end.
  int separators = 0;
  for (size_t at = start; at < path.size(); ++at) {
    if (IsPathSeparator(path[at]) && ++separators == 2) return at + 1;
  }
  return separators == 1 ? path.size() : 0;
}

}  // namespace

std::string DiskIdentity::Key(const std::wstring& path) const { return PathKey(path); }

bool SameFile(const std::wstring& a, const std::wstring& b, const FileIdentity& identity) {
  std::string key = identity.Key(a);
  return !key.empty() && key == identity.Key(b);
}

bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder, const FileIdentity& identity) {
  std::string folderKey = identity.Key(folder);
  if (folderKey.empty()) return false;
  for (std::wstring at = path; !at.empty(); at = ParentFolder(at)) {
    if (identity.Key(at) == folderKey) return true;
  }
  return false;
}

std::wstring ParentFolder(const std::wstring& path) {
  size_t root = RootLength(path);
  std::wstring trimmed = StripTrailingSeparators(path);
  if (root == 0 || trimmed.size() <= root) return std::wstring();
  size_t cut = trimmed.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut + 1 < root) return path.substr(0, root);
  return trimmed.substr(0, cut + 1);
}

bool IsRootFolder(const std::wstring& path) {
  size_t root = RootLength(path);
  return root > 0 && StripTrailingSeparators(path).size() <= root;
}
