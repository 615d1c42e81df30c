// A folder of its own under the Windows temporary folder for one test's fixture files,
// removed with its files when the test ends. Fixtures are written at run time because
// Unix paths handed in through the environment are not reliable under Wine.
#pragma once

#include <string>
#include <vector>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes `bytes` unchanged (binary) into the file `name` and returns its full path.
  std::string Write(const std::string& name, const std::string& bytes);
  // The full path of `name` in the folder, whether or not it exists.
  std::string PathOf(const std::string& name) const;

 private:
  std::string folder_;  // ends in a backslash
  std::vector<std::string> files_;
};
