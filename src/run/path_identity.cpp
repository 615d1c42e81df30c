#include "run/path_identity.h"

#include <windows.h>

#include "run/full_paths.h"

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder) {
  std::wstring inner = StripTrailingSeparators(path);
  std::wstring outer = StripTrailingSeparators(folder);
  if (inner.size() < outer.size() || outer.empty()) return false;
  if (!SameName(inner.substr(0, outer.size()), outer)) return false;
  return inner.size() == outer.size() || IsPathSeparator(inner[outer.size()]);
}
