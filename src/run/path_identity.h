// Whether two paths are one file, and whether a path is at or below a folder: decided by
// the file system's identity of each file and folder (volume serial and file index), so
// that 8.3 names, "\\?\" forms, case, a mapped drive and trailing dots or blanks all give
// the same answer. The rules ask their facts through FileIdentity, so they are tested
// without a file system.
#pragma once

#include <string>

class FileIdentity {
 public:
  virtual ~FileIdentity() = default;
  // The same text for every spelling of one file or folder that exists (its volume and
  // file index); for a path that does not exist, its full long form folded to upper case.
  // Empty when none can be made.
  virtual std::string Key(const std::wstring& path) const = 0;
};

// The file system's identity: PathKey.
class DiskIdentity : public FileIdentity {
 public:
  std::string Key(const std::wstring& path) const override;
};

// True when `a` and `b` name one file or folder.
bool SameFile(const std::wstring& a, const std::wstring& b, const FileIdentity& identity);

// True when `path` is `folder` or below it (both full paths; a trailing backslash or none):
// `path` and each folder above it, up to its root, is compared with `folder` by identity.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder, const FileIdentity& identity);

// The folder that holds `path` (a full path, "\\?\" forms too), with its trailing
// backslash: "C:\a\b" gives "C:\a\", "C:\a" gives "C:\". Empty for a root ("C:\",
// "\\server\share\", "\\?\C:\") and for a path that is not full.
std::wstring ParentFolder(const std::wstring& path);

// True when `path` (a full path, a trailing backslash or none) is a drive's or a share's
// root.
bool IsRootFolder(const std::wstring& path);
