// Threads that write pictures: the main thread hands in decoded pictures, the threads
// write each to a temporary file, and the finished jobs come back to the main thread in
// whatever order they finish. Committing, messages and order stay with the main thread.
//
// A thread free to choose takes a piece of a picture under way first (the strips of a
// large PNG, oldest picture first), otherwise the largest picture waiting, so that the
// last pictures of a run do not leave threads idle while one writes a large one.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_host.h"
#include "common/holders.h"
#include "run/metadata_choices.h"
#include "run/run_order.h"
#include "writers/output_file.h"
#include "writers/png_writer.h"
#include "writers/write_result.h"
#include "writers/writer_kind.h"

// One entry to decode and write. The picture belongs to the job and is released once it
// is written.
struct WriteJob {
  RunOrder::Ticket ticket = 0;
  WriterKind writer = WriterKind::Bmp;
  int quality = 0;
  MetadataChoices choices;
  std::wstring inputPath;
  // What decoding found: the plug-in that gave the picture, the plug-ins that crashed or
  // hung on the way (in that order), or why no picture came. `abandoned`: the run ended
  // before the entry was decoded.
  bool decoded = false;
  DecodeFailure decodeFailure = DecodeFailure::None;
  std::wstring failedHost;  // HostCannotStart: the host program that could not be started
  std::wstring decoder;
  std::vector<std::wstring> crashedPlugins;
  bool abandoned = false;
  bool written = false;  // RunWriteJob has run
  HostedPicture picture;
  // With ColorProfile=sRGB, the picture's blocks converted to sRGB (empty otherwise): the
  // writers read these instead of the picture's, which are read-only.
  std::vector<BYTE> srgbHeader;
  UniqueHeapBlock srgbPixels;
  std::wstring outputPath;
  // Non-zero asks the writer to stop between rows (Cancelled); null: never asked.
  const volatile LONG* cancel = nullptr;
  OutputFile output;  // the finished temporary file until it is committed or discarded
  std::unique_ptr<PngEncoding> pieces;  // a PNG the pool's threads write in pieces
  uint32_t piecesRun = 0;
  WriteStage stage = WriteStage::Success;
  int section = 0;        // which entry it is, for the failure's record
  int entry = 0;
  std::wstring entryText;

  WriteJob() = default;
  ~WriteJob() = default;  // the picture and the temporary file go with their members
  WriteJob(const WriteJob&) = delete;
  WriteJob& operator=(const WriteJob&) = delete;
};

// Writes the job's picture into its temporary file, sets `stage` and releases the picture.
// Running out of memory anywhere in that is the entry's own failure (OutOfMemory, no
// temporary file left), never the end of the program.
void RunWriteJob(WriteJob* job);

class WriterPool {
 public:
  // `threads` 0 (or none could be made): Submit gives every job back unwritten, for the
  // main thread to write (RunWriteJob) when it takes it back. `capacity`: the most jobs
  // ever expected and not yet taken back; room for them is made here, so that a writer
  // thread never allocates in the pool.
  WriterPool(int threads, size_t capacity);
  ~WriterPool();  // lets the threads finish what they hold, then ends them
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;

  // A job is on its way (being decoded): it will be handed in or given back, and is
  // counted as outstanding from now on.
  void Expect();
  // Any thread may hand in an expected job, or give one back unwritten (Return: it
  // comes back among the finished ones).
  void Submit(WriteJob* job);
  void Return(WriteJob* job);
  // Appends the jobs done since the last call to `done`. With `wait`, blocks until at
  // least one is done; only when a job is outstanding.
  void TakeDone(bool wait, std::vector<WriteJob*>* done);
  // Jobs expected and not yet taken back.
  size_t Outstanding();

 private:
  static DWORD WINAPI ThreadMain(void* pool);
  void Work();
  WriteJob* TakeLargest();  // with the lock held, from a queue that is not empty

  std::vector<HANDLE> threads_;
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE workReady_;
  CONDITION_VARIABLE jobDone_;
  std::vector<WriteJob*> queue_;     // oldest first
  std::vector<WriteJob*> inPieces_;  // pictures with pieces not yet taken, oldest first
  std::vector<WriteJob*> done_;
  size_t outstanding_ = 0;
  bool ending_ = false;
  volatile LONG threadsNamed_ = 0;  // each thread's number in the timeline
};
