#include "support/temp_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "common/holders.h"
#include "common/text_codec.h"

TempFolder::TempFolder() {
  static int counter = 0;
  char temp[MAX_PATH];
  DWORD length = GetTempPathA(sizeof temp, temp);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, sizeof temp);
  char name[64];
  std::snprintf(name, sizeof name, "pelmora-test-%lu-%d\\",
                static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
  path_ = std::string(temp) + name;
  RemoveTree(path_);  // left over from an earlier run under the same process id
  EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr)) << path_;
}

TempFolder::~TempFolder() { EXPECT_TRUE(RemoveTree(path_)) << path_; }

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  std::string path = PathOf(name);
  FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr) << path;
  if (!file) return path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
  EXPECT_EQ(std::fclose(file), 0) << path;
  return path;
}

std::string TempFolder::MakeFolder(const std::string& name) const {
  std::string folder = PathOf(name);
  EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  return folder + "\\";
}

std::vector<std::string> TempFolder::Names() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  UniqueFind search(FindFirstFileA((path_ + "*").c_str(), &found));
  if (!search.Valid()) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search.Get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring TempFolder::WidePath() const { return WideFromAnsi(path_); }

std::wstring TempFolder::WriteWide(const std::wstring& name, const std::string& bytes) const {
  std::wstring path = WidePath() + name;
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file.Valid()) << Utf8FromWide(path);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(file.Close());
  return path;
}

std::wstring TempFolder::MakeFolderWide(const std::wstring& name) const {
  std::wstring folder = WidePath() + name;
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << Utf8FromWide(folder);
  return folder + L"\\";
}

namespace {

bool RemoveWideTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"*").c_str(), &found));
  if (!search.Valid()) return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
  bool removed = true;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      removed = RemoveWideTree(path + L"\\") && removed;
    } else {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      removed = DeleteFileW(path.c_str()) && removed;
    }
  } while (FindNextFileW(search.Get(), &found));
  search.Close();  // the folder cannot go while it is being searched
  return RemoveDirectoryW(folder.c_str()) && removed;
}

}  // namespace

// Wide inside, so that names outside the code page that tests made go too.
bool RemoveTree(const std::string& folder) { return RemoveWideTree(WideFromAnsi(folder)); }
