#include "writers/output_file.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cwchar>

#include "common/path_text.h"
#include "common/trace.h"

namespace {

// Characters a path may have: MAX_PATH with its terminator.
const size_t kPathCharacters = MAX_PATH - 1;

volatile LONG g_tempCounter = 0;

// Whether the folder has an entry of that name. A search finds a file that is marked for
// deletion too, which GetFileAttributesW does not on Windows.
bool NameExists(const wchar_t* path) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW(path, &found));
  return search.Valid();
}

bool MarkForDeletion(HANDLE file, bool deleteIt) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = deleteIt ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
}

// Renames the open file to `path`, replacing a file of that name only with `replace`.
bool RenameOpenFile(HANDLE file, const wchar_t* path, bool replace) {
  size_t length = std::wcslen(path);
  if (length > kPathCharacters) return false;
  union {
    FILE_RENAME_INFO info;
    BYTE bytes[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(WCHAR)];
  } rename = {};
  rename.info.ReplaceIfExists = replace ? TRUE : FALSE;
  rename.info.RootDirectory = nullptr;
  rename.info.FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  CopyMemory(rename.info.FileName, path, (length + 1) * sizeof(WCHAR));
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof(rename)) != 0;
}

// Creates a new, empty file in `folder` (empty, or ending in a backslash) named "~" and
// hexadecimal digits: eight, or as many as the path leaves room for, so that any folder
// that can hold the output file (whose name has at least four characters, ".bmp") can
// hold it too. The system's own temporary names need 14 characters of room. The file is
// open for writing and renaming; `path` receives its name.
HANDLE CreateTempFile(const wchar_t* folder, wchar_t* path) {
  size_t folderLength = std::wcslen(folder);
  if (folderLength + 2 > kPathCharacters) return INVALID_HANDLE_VALUE;
  size_t room = kPathCharacters - folderLength - 1;
  int digits = static_cast<int>(room < 8 ? room : 8);
  uint64_t names = uint64_t{1} << (4 * digits);
  uint32_t start = GetCurrentProcessId() * 2654435761u +
                   static_cast<uint32_t>(InterlockedIncrement(&g_tempCounter)) * 40503u + GetTickCount();
  uint64_t attempts = names < 65536 ? names : 65536;
  for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
    unsigned value = static_cast<unsigned>((start + attempt) % names);
    std::swprintf(path, MAX_PATH, L"%ls~%0*X", folder, digits, value);
    HANDLE file = CreateFileW(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    // Taken by a file or folder of that name (one marked for deletion is refused as
    // access denied): try the next. Anything else ends it.
    DWORD error = GetLastError();
    bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                 (error == ERROR_ACCESS_DENIED && NameExists(path));
    if (!taken) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (!file_.Valid()) return;
  file_.Close();
  if (deleteByName_) DeleteFileW(tempPath_);
  deleteByName_ = false;
}

WriteStage OutputFile::Begin(const wchar_t* outputPath) {
  trace::Span create("create");
  Discard();
  size_t length = std::wcslen(outputPath);
  if (length > kPathCharacters) return WriteStage::Create;
  CopyMemory(outputPath_, outputPath, (length + 1) * sizeof(wchar_t));

  DWORD attributes = GetFileAttributesW(outputPath_);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return WriteStage::Create;
  }

  // The folder part keeps its backslash ("C:\" stays a root); no backslash: this folder.
  wchar_t folder[MAX_PATH] = L"";
  const wchar_t* slash = std::wcsrchr(outputPath_, L'\\');
  if (slash) {
    size_t folderLength = static_cast<size_t>(slash - outputPath_) + 1;
    CopyMemory(folder, outputPath_, folderLength * sizeof(wchar_t));
    folder[folderLength] = L'\0';
  }

  file_.Reset(CreateTempFile(folder, tempPath_));
  if (!file_.Valid()) return WriteStage::Create;
  deleteByName_ = !MarkForDeletion(file_.Get(), true);
  return WriteStage::Success;
}

FILE* OutputFile::OpenStream() {
  if (!file_.Valid()) return nullptr;
  HANDLE process = GetCurrentProcess();
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(process, file_.Get(), process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(duplicate);
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "wb");
  if (!stream) _close(descriptor);  // closes the duplicate
  return stream;
}

bool OutputFile::Commit() { return Finish(true, nullptr); }

bool OutputFile::CommitKeepingOthers(bool replaceExisting, std::wstring* writtenPath) {
  return Finish(replaceExisting, writtenPath);
}

bool OutputFile::Finish(bool replaceExisting, std::wstring* writtenPath) {
  if (!file_.Valid()) return false;
  trace::Span rename("rename");
  // From here the file is ours to keep: the mark goes before the rename, so that a death
  // in between leaves at most this one temporary file, never a deleted output.
  if (!deleteByName_ && !MarkForDeletion(file_.Get(), false)) {
    Discard();
    return false;
  }
  std::wstring name = outputPath_;
  bool renamed = RenameOpenFile(file_.Get(), name.c_str(), replaceExisting);
  // Without replacing: a file of that name is there (one marked for deletion is refused
  // as access denied), so the next number is tried.
  const int kMostNumbers = 10000;
  for (int number = 2; !renamed && !replaceExisting && number <= kMostNumbers; ++number) {
    DWORD error = GetLastError();
    bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                 (error == ERROR_ACCESS_DENIED && NameExists(name.c_str()));
    if (!taken) break;
    name = NumberedPath(outputPath_, number);
    renamed = RenameOpenFile(file_.Get(), name.c_str(), false);
  }
  if (!renamed) {
    deleteByName_ = !MarkForDeletion(file_.Get(), true);
    Discard();
    return false;
  }
  if (writtenPath) *writtenPath = name;
  deleteByName_ = false;
  return file_.Close();
}

bool CloseStream(FILE* stream) {
  bool flushed = fflush(stream) == 0 && !ferror(stream);
  bool closed = fclose(stream) == 0;
  return flushed && closed;
}
