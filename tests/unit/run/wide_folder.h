// A fresh folder under the Windows temporary folder for files whose names may be in any
// script, made and removed with the wide functions; removed with everything in it when
// the test ends.
#pragma once

#include <string>

class WideTempFolder {
 public:
  WideTempFolder();
  ~WideTempFolder();
  WideTempFolder(const WideTempFolder&) = delete;
  WideTempFolder& operator=(const WideTempFolder&) = delete;

  // The folder with a trailing backslash.
  const std::wstring& Path() const { return path_; }
  // Makes the subfolder `name` (its parents must exist) and returns its full path
  // without a trailing backslash.
  std::wstring MakeFolder(const std::wstring& name) const;
  // Writes a small file `name` (its folder must exist) and returns its full path.
  std::wstring Write(const std::wstring& name) const;

 private:
  std::wstring path_;
};

// Removes `folder` and everything in it, read-only, hidden and system files too.
bool RemoveWideTree(const std::wstring& folder);
