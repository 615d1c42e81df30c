#include "writers/output_file.h"

#include "common/path_text.h"

OutputFile::~OutputFile() {
  if (pending_) DeleteFileA(tempPath_);
}

WriteStage OutputFile::Begin(const char* outputPath) {
  if (!CopyText(outputPath_, sizeof(outputPath_), outputPath)) return WriteStage::Create;

  DWORD attributes = GetFileAttributesA(outputPath);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return WriteStage::Create;
  }

  // The folder part keeps its backslash ("C:\" stays a root); no backslash: this folder.
  char folder[MAX_PATH];
  const char* slash = FindLastBackslash(outputPath);
  if (slash) {
    size_t length = static_cast<size_t>(slash - outputPath) + 1;
    CopyMemory(folder, outputPath, length);
    folder[length] = '\0';
  } else {
    CopyText(folder, sizeof(folder), ".");
  }

  if (GetTempFileNameA(folder, "pel", 0, tempPath_) == 0) return WriteStage::Create;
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
