// Folders, files and test plug-ins for the decoder's tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// build\test-plugins\ as seen from this test program (build\tests\unit\plugin_test.exe).
std::string TestPluginDir();

// A fresh folder under the temp folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with a trailing backslash.
  const std::string& Path() const { return path_; }
  // Path() + name.
  std::string operator/(const std::string& name) const { return path_ + name; }

  // Makes the subfolder `name` (and returns its path with a trailing backslash).
  std::string MakeFolder(const std::string& name) const;
  // Copies build\test-plugins\<plugin>.spi to <path>\<asName>.
  void AddPlugin(const std::string& plugin, const std::string& asName, const std::string& folder = "") const;
  void WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Removes `folder` (ending in a backslash) and everything in it.
bool RemoveTree(const std::string& folder);
std::string ReadWholeFile(const std::string& path);
bool FileIsFree(const std::string& path);

// A test image for good.spi: "TESTIMG", width, height, RGB triples (from `seed`), then
// filler bytes up to `totalBytes` when that is larger.
std::string TestImage(int width, int height, int seed, size_t totalBytes = 0);

// `size` bytes, none of them zero.
std::string PatternBytes(size_t size);

std::string Hex(const std::string& bytes);

// The log lines of one event ("IsSupported", "GetPicture"), in order.
std::vector<std::string> LogLines(const std::string& log, const std::string& event);
// The value of " key=" in a log line, up to the next blank.
std::string LogValue(const std::string& line, const std::string& key);

// Sets an environment variable for this test only.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
};
