// Complete or not at all: a writer writes into a temporary file in the output folder, and
// only the finished file is moved over the output name. Until then an earlier file of that
// name stays exactly as it was.
//
// The temporary file is marked for deletion through its handle from the moment it is made,
// and written through that handle: the system deletes it when the last handle closes, so it
// goes on any failure and also when the program dies before the commit (killed, crashed).
// The commit takes the mark back and renames the file through the same handle.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "common/holders.h"
#include "writers/write_result.h"

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // Discard()
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes an empty temporary file in the folder of `outputPath` and keeps it open, named to
  // fit the 260 UTF-16 units of a path (with the terminator) wherever the output path fits
  // them. Create when the folder cannot take it, or when the output name is a read-only
  // file or a folder (Wine run as root would replace a read-only file, Windows refuses: we
  // refuse on both).
  WriteStage Begin(const wchar_t* outputPath);

  // The temporary file's path (it cannot be opened again by name while it is marked).
  const wchar_t* TempPath() const { return tempPath_; }
  // The open temporary file, for WriteFile; it stays open until Commit or Discard.
  HANDLE Handle() const { return file_.Get(); }

  // A binary stdio stream on a duplicate of the handle, for the libraries that write to a
  // FILE*. Closing it (CloseStream) leaves the temporary file open and marked. Null when
  // it cannot be made.
  FILE* OpenStream();

  // Moves the temporary file over the output name and closes it. False (and the temporary
  // file deleted) when that fails; also when there is no temporary file.
  bool Commit();

  // The same, but a file of the output name is replaced only with `replaceExisting`;
  // otherwise the temporary file takes the first of "name (2).ext", "name (3).ext", ... that
  // no file has. Each name is taken by a rename that never replaces, so a file that
  // appears at any moment is kept. `writtenPath` receives the name the output took.
  bool CommitKeepingOthers(bool replaceExisting, std::wstring* writtenPath);

  // Closes and so deletes the temporary file (if any), so that Begin may start again.
  void Discard();

 private:
  bool Finish(bool replaceExisting, std::wstring* writtenPath);

  wchar_t outputPath_[MAX_PATH] = {};
  wchar_t tempPath_[MAX_PATH] = {};
  UniqueFile file_;
  bool deleteByName_ = false;  // the system would not mark it: Discard deletes it by name
};

// Flushes and closes a stream a writer wrote to; false when any part of that failed. The
// flush is judged on its own because Wine's fclose does not report a failed final flush.
bool CloseStream(FILE* stream);

// True when `cancel` (may be null) asks a writer to stop.
inline bool StopAsked(const volatile LONG* cancel) { return cancel && *cancel != 0; }
