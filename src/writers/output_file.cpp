#include "writers/output_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/path_text.h"

namespace {

// Characters a path may have: MAX_PATH with its NUL.
const size_t kPathCharacters = MAX_PATH - 1;

volatile LONG g_tempCounter = 0;

bool NameExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Creates a new, empty file in `folder` (empty, or ending in a backslash) named "~" and
// hexadecimal digits: eight, or as many as the path leaves room for, so that any folder
// that can hold the output file (whose name has at least four characters, ".bmp") can
// hold it too. The system's own temporary names need 14 characters of room.
bool CreateTempFile(const char* folder, char* path) {
  size_t folderLength = std::strlen(folder);
  if (folderLength + 2 > kPathCharacters) return false;
  size_t room = kPathCharacters - folderLength - 1;
  int digits = static_cast<int>(room < 8 ? room : 8);
  uint64_t names = uint64_t{1} << (4 * digits);
  uint32_t start = GetCurrentProcessId() * 2654435761u +
                   static_cast<uint32_t>(InterlockedIncrement(&g_tempCounter)) * 40503u + GetTickCount();
  uint64_t attempts = names < 65536 ? names : 65536;
  for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
    unsigned value = static_cast<unsigned>((start + attempt) % names);
    std::snprintf(path, MAX_PATH, "%s~%0*X", folder, digits, value);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    // Taken by a file or folder of that name: try the next. Anything else ends it.
    DWORD error = GetLastError();
    bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                 (error == ERROR_ACCESS_DENIED && NameExists(path));
    if (!taken) return false;
  }
  return false;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (pending_) DeleteFileA(tempPath_);
  pending_ = false;
}

WriteStage OutputFile::Begin(const char* outputPath) {
  if (!CopyText(outputPath_, sizeof(outputPath_), outputPath)) return WriteStage::Create;

  DWORD attributes = GetFileAttributesA(outputPath);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return WriteStage::Create;
  }

  // The folder part keeps its backslash ("C:\" stays a root); no backslash: this folder.
  char folder[MAX_PATH] = "";
  const char* slash = FindLastBackslash(outputPath);
  if (slash) {
    size_t length = static_cast<size_t>(slash - outputPath) + 1;
    CopyMemory(folder, outputPath, length);
    folder[length] = '\0';
  }

  if (!CreateTempFile(folder, tempPath_)) return WriteStage::Create;
  pending_ = true;
  return WriteStage::Success;
}

bool OutputFile::Commit() {
  if (!MoveFileExA(tempPath_, outputPath_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;  // the destructor deletes the temporary file
  }
  pending_ = false;
  return true;
}

bool CloseStream(FILE* stream) {
  bool flushed = fflush(stream) == 0 && !ferror(stream);
  bool closed = fclose(stream) == 0;
  return flushed && closed;
}
