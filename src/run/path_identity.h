// Whether two paths are one file, and whether a path is at or below a folder.
#pragma once

#include <string>

// True when `path` is `folder` or below it (both full paths; a trailing backslash or none),
// compared as Windows compares file names.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder);
