// A fresh folder of its own under the Windows temporary folder for one test's files,
// removed with everything in it when the test ends. Fixtures are written at run time
// because Unix paths handed in through the environment are not reliable under Wine.
#pragma once

#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with a trailing backslash.
  const std::string& Path() const { return path_; }
  // The full path of `name` in the folder, whether or not it exists.
  std::string PathOf(const std::string& name) const { return path_ + name; }
  // Writes `bytes` unchanged (binary) into the file `name` and returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // Makes the subfolder `name` and returns its path with a trailing backslash.
  std::string MakeFolder(const std::string& name) const;
  // The same through the wide functions, for names outside the ANSI code page.
  std::wstring WidePath() const;
  std::wstring WriteWide(const std::wstring& name, const std::string& bytes) const;
  std::wstring MakeFolderWide(const std::wstring& name) const;
  // The names of the folder's entries (files and subfolders), sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// Removes `folder` (ending in a backslash) and everything in it, read-only files too.
bool RemoveTree(const std::string& folder);
