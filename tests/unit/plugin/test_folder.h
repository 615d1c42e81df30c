// Folders, files and test plug-ins for the decoder's tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

// build\test-plugins\ as seen from this test program (build\tests\unit\plugin_test.exe).
std::string TestPluginDir();

// The extension of this build's plug-ins: ".spi" in the 32-bit build, ".sph" in the
// 64-bit one, whose program takes its own plug-ins under that name.
extern const std::string kPluginExtension;
extern const std::wstring kWidePluginExtension;

// Copies build\test-plugins\<plugin> with this build's extension (or <plugin> as it
// stands when it has an extension) to <folder><asName>; `folder` ends in a backslash.
void AddPlugin(const std::string& plugin, const std::string& asName, const std::string& folder);
void AddPlugin(const std::string& plugin, const std::wstring& asName, const std::wstring& folder);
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
