#include "run/wide_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/holders.h"

WideTempFolder::WideTempFolder() {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  EXPECT_GT(length, 0u);
  EXPECT_LT(length, static_cast<DWORD>(MAX_PATH));
  path_ = std::wstring(temp) + L"pelmora-wide-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
  RemoveWideTree(path_);  // left over from an earlier run under the same process id
  EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
  path_ += L"\\";
}

WideTempFolder::~WideTempFolder() { EXPECT_TRUE(RemoveWideTree(path_.substr(0, path_.size() - 1))); }

std::wstring WideTempFolder::MakeFolder(const std::wstring& name) const {
  std::wstring folder = path_ + name;
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << folder;
  return folder;
}

std::wstring WideTempFolder::Write(const std::wstring& name) const {
  std::wstring path = path_ + name;
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file.Valid()) << path;
  DWORD written = 0;
  EXPECT_TRUE(file.Valid() && WriteFile(file.Get(), "x", 1, &written, nullptr) && written == 1) << path;
  EXPECT_TRUE(file.Close()) << path;
  return path;
}

bool RemoveWideTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search.Valid()) return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
  bool removed = true;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      removed = RemoveWideTree(path) && removed;
    } else {
      removed = DeleteFileW(path.c_str()) && removed;
    }
  } while (FindNextFileW(search.Get(), &found));
  search.Close();  // the folder cannot go while it is being searched
  return RemoveDirectoryW(folder.c_str()) && removed;
}
