/*
 * Each TempFolder creates its own directory and, on destruction, deletes the files recorded by
 * Write before the directory, which Windows removes only when empty. A file made through PathOf
 * alone is not recorded, so its maker must delete it.
 */
#include "temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

TempFolder::TempFolder() {
  static int counter = 0;
  char temp[MAX_PATH];
  DWORD length = GetTempPathA(sizeof temp, temp);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, sizeof temp);
  char name[64];
  // The process id separates concurrent runs, the counter the folders within one run.
  snprintf(name, sizeof name, "pelmora-job-%lu-%d\\",
           static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
  folder_ = std::string(temp) + name;
  EXPECT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
}

TempFolder::~TempFolder() {
  for (const std::string& file : files_) DeleteFileA(file.c_str());
  RemoveDirectoryA(folder_.c_str());
}

std::string TempFolder::PathOf(const std::string& name) const { return folder_ + name; }

std::string TempFolder::Write(const std::string& name, const std::string& bytes) {
  std::string path = PathOf(name);
  FILE* file = fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (!file) return path;
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(fclose(file), 0);
  files_.push_back(path);
  return path;
}
