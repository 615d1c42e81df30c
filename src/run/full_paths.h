// What a path is in full: its full form against the current folder, the form that lifts
// the 260-unit limit, the folders an output needs made, and an output's path. Text only
// (but for the two that ask the system to make a path full, and MakeFolders).
#pragma once

#include <string>
#include <vector>

// True for "\" and "/".
bool IsPathSeparator(wchar_t c);

// The path cut at its separators: "C:\a\*.png" gives "C:", "a", "*.png"; a UNC path
// begins with two empty parts. Joined again with "\" it is the same path.
std::vector<std::wstring> SplitPath(const std::wstring& path);

// `folder` and `name` with one backslash between them.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// `path` without the separators it ends in.
std::wstring StripTrailingSeparators(const std::wstring& path);

// The file name part of a path: after its last separator and after a drive prefix.
std::wstring NamePart(const std::wstring& path);

// The full form of a path; empty when it cannot be made within 260 UTF-16 units.
std::wstring FullPath(const std::wstring& path);

// `path` made full against the current folder (GetFullPathNameW), however long; `path`
// itself when that fails.
std::wstring FullPathOf(const std::wstring& path);

// The form of a full path that lifts the 260-unit limit of the file functions: "\\?\C:\..."
// or "\\?\UNC\server\share\...", slashes made backslashes; a path already in that form, one
// that is not full, or one with "." or ".." parts, as it is.
std::wstring ExtendedLengthPath(const std::wstring& path);

// Makes the full path `folder` (a trailing backslash or none) and every folder above it
// that is missing, as far down from its root ("C:\", "\\server\share\") as needed. True
// when it is a folder afterwards.
bool MakeFolders(const std::wstring& folder);

// The output path of the file `inputPath`: `outputFolder` (ending in "\"), `subfolder`
// (empty, or ending in "\"), and the input's file name up to its last "." with "." and
// `extension` ("png") after it.
std::wstring OutputPathOf(const std::wstring& outputFolder, const std::wstring& subfolder,
                          const std::wstring& inputPath, const std::wstring& extension);
