// Complete or not at all: a writer writes under a temporary name in the output folder, and
// only the finished, closed file is moved over the output name. Until then an earlier file
// of that name stays exactly as it was; on any failure the temporary file is deleted.
#pragma once

#include <windows.h>

#include <cstdio>

#include "writers/write_result.h"

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // deletes the temporary file unless it was put in place
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes an empty temporary file in the folder of `outputPath`, named to fit the 260
  // bytes of a path wherever the output path fits them. Create when the folder cannot
  // take it, or when the output name is a read-only file or a folder (Wine run as root
  // would replace a read-only file, Windows refuses: we refuse on both).
  WriteStage Begin(const char* outputPath);

  // The temporary file's path, to be opened, written and closed by the writer.
  const char* TempPath() const { return tempPath_; }

  // Moves the closed temporary file over the output name. False (and the temporary file
  // deleted) when the move fails.
  bool Commit();

  // Deletes the temporary file (if any), so that Begin may start again.
  void Discard();

 private:
  char outputPath_[MAX_PATH] = {};
  char tempPath_[MAX_PATH] = {};
  bool pending_ = false;  // a temporary file exists that is ours to delete
};

// Flushes and closes a stream a writer wrote to; false when any part of that failed. The
// flush is judged on its own because Wine's fclose does not report a failed final flush.
bool CloseStream(FILE* stream);
