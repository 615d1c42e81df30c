#include "run/writer_pool.h"

#include <cstring>
#include <new>
#include <string>

#include "common/trace.h"

#include "writers/bmp_writer.h"
#include "writers/colour_convert.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

// Writer threads need little stack: the libraries keep their state on the heap.
const SIZE_T kWriterStack = 512 * 1024;

// What the writers are handed: the picture's blocks or their sRGB copy, and its metadata
// (null when it has none, so that such a picture is written as it always was).
struct PictureBlocks {
  const void* header;
  SIZE_T headerBytes;
  const void* pixels;
  SIZE_T pixelBytes;
  const PictureMetadata* metadata;
};

// Copies the picture's blocks (the picture's own are read-only) and converts the copy to
// sRGB. Converted: the writers read the copy and no profile is written. Otherwise (the
// profile cannot be used, or no memory for the copy) the picture is written as it came,
// with its profile.
void ConvertCopyToSrgb(WriteJob* job, PictureBlocks* blocks) {
  HostedPicture& picture = job->picture;
  const BYTE* header = reinterpret_cast<const BYTE*>(picture.Header());
  job->srgbHeader.assign(header, header + picture.HeaderBytes());
  job->srgbPixels.Reset(HeapAlloc(GetProcessHeap(), 0, picture.PixelBytes()));
  if (!job->srgbPixels.Valid()) {
    job->srgbHeader.clear();
    return;
  }
  std::memcpy(job->srgbPixels.Get(), picture.Pixels(), picture.PixelBytes());
  trace::Span span("convert srgb");
  if (!ConvertToSrgb(picture.Metadata(), job->srgbHeader.data(), job->srgbHeader.size(), job->srgbPixels.Get(),
                     picture.PixelBytes())) {
    job->srgbHeader.clear();
    job->srgbPixels.Close();
    return;
  }
  picture.Metadata().icc.clear();
  picture.Metadata().colour = ColourCodes();
  blocks->header = job->srgbHeader.data();
  blocks->pixels = job->srgbPixels.Get();
}

// Applies the run's metadata choices to the picture and says what to write.
PictureBlocks PrepareBlocks(WriteJob* job) {
  HostedPicture& picture = job->picture;
  PictureMetadata& metadata = picture.Metadata();
  PictureBlocks blocks = {picture.Header(), picture.HeaderBytes(), picture.Pixels(), picture.PixelBytes(), nullptr};
  if (job->choices.strip) {
    metadata.exif.clear();
    metadata.xmp.clear();
    metadata.iptc.clear();
  }
  bool hasProfile = !metadata.icc.empty() || metadata.colour.present;
  if (job->choices.toSrgb && picture.Valid() && hasProfile) ConvertCopyToSrgb(job, &blocks);
  if (!metadata.Empty()) blocks.metadata = &metadata;
  return blocks;
}

WriteStage WritePicture(WriteJob* job) {
  PictureBlocks blocks = PrepareBlocks(job);
  const std::wstring& outputPath = job->outputPath;
  if (job->writer == WriterKind::Bmp) {
    return WriteBmpData(blocks.header, blocks.headerBytes, blocks.pixels, blocks.pixelBytes, outputPath.c_str(),
                        &job->output, job->cancel, blocks.metadata);
  }
  if (!job->picture.Valid()) return WriteStage::Encode;
  if (job->writer == WriterKind::Png) {
    PngWriter writer;
    return writer.Write(blocks.header, blocks.pixels, blocks.pixelBytes, outputPath.c_str(), &job->output,
                        job->cancel, blocks.metadata);
  }
  return WriteJpegFile(blocks.header, blocks.pixels, blocks.pixelBytes, outputPath.c_str(), job->quality,
                       &job->output, job->cancel, blocks.metadata);
}

// The picture and its copy go once the file is written.
void ReleasePicture(WriteJob* job) {
  job->picture.Release();
  std::vector<BYTE>().swap(job->srgbHeader);
  job->srgbPixels.Close();
}

// Begins the job's file. True when its pieces are left for the pool's threads to share;
// otherwise the job is written.
bool StartJob(WriteJob* job) {
  trace::EntryScope scope(job->ticket);
  const HostedPicture& picture = job->picture;
  if (job->writer != WriterKind::Png || !picture.Valid()) {
    RunWriteJob(job);
    return false;
  }
  job->pieces.reset(new (std::nothrow) PngEncoding);
  WriteStage stage = WriteStage::OutOfMemory;
  if (job->pieces) {
    try {
      PictureBlocks blocks = PrepareBlocks(job);
      stage = job->pieces->Begin(blocks.header, blocks.pixels, blocks.pixelBytes, job->outputPath.c_str(),
                                 &job->output, job->cancel, blocks.metadata);
    } catch (const std::bad_alloc&) {
      job->output.Discard();
      stage = WriteStage::OutOfMemory;
    }
  }
  if (stage == WriteStage::Success && job->pieces->Pieces() > 1) return true;
  if (stage == WriteStage::Success) {
    job->pieces->RunPiece(0);
    stage = job->pieces->Finish();
  }
  job->pieces.reset();
  job->stage = stage;
  job->written = true;
  ReleasePicture(job);
  return false;
}

// Every piece of the job has run: its file is done (or gone).
void FinishPieces(WriteJob* job) {
  trace::EntryScope scope(job->ticket);
  job->stage = job->pieces->Finish();
  job->pieces.reset();
  job->written = true;
  ReleasePicture(job);
}

}  // namespace

void RunWriteJob(WriteJob* job) {
  trace::EntryScope scope(job->ticket);
  try {
    job->stage = WritePicture(job);
  } catch (const std::bad_alloc&) {
    job->output.Discard();
    job->stage = WriteStage::OutOfMemory;
  }
  job->written = true;
  ReleasePicture(job);
}

WriterPool::WriterPool(int threads, size_t capacity) {
  queue_.reserve(capacity);
  inPieces_.reserve(capacity);
  done_.reserve(capacity);
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&workReady_);
  InitializeConditionVariable(&jobDone_);
  for (int i = 0; i < threads; ++i) {
    HANDLE thread = CreateThread(nullptr, kWriterStack, ThreadMain, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) break;  // fewer threads; none at all: jobs run in Submit
    threads_.push_back(thread);
  }
}

WriterPool::~WriterPool() {
  EnterCriticalSection(&lock_);
  ending_ = true;
  LeaveCriticalSection(&lock_);
  WakeAllConditionVariable(&workReady_);
  for (HANDLE thread : threads_) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  // Jobs nobody took back are the caller's; queued ones were all run by the threads.
  DeleteCriticalSection(&lock_);
}

DWORD WINAPI WriterPool::ThreadMain(void* pool) {
  WriterPool* self = static_cast<WriterPool*>(pool);
  trace::NameThread("writer", static_cast<int>(InterlockedIncrement(&self->threadsNamed_)) - 1);
  self->Work();
  return 0;
}

void WriterPool::Work() {
  EnterCriticalSection(&lock_);
  for (;;) {
    while (inPieces_.empty() && queue_.empty() && !ending_) SleepConditionVariableCS(&workReady_, &lock_, INFINITE);
    if (!inPieces_.empty()) {  // a piece of a picture under way first
      WriteJob* job = inPieces_.front();
      uint32_t piece = 0;
      job->pieces->TakePiece(&piece);
      if (piece + 1 == job->pieces->Pieces()) inPieces_.erase(inPieces_.begin());  // all taken
      LeaveCriticalSection(&lock_);
      {
        trace::EntryScope scope(job->ticket);
        job->pieces->RunPiece(piece);
      }
      EnterCriticalSection(&lock_);
      if (++job->piecesRun == job->pieces->Pieces()) {  // the last to return ends the file
        LeaveCriticalSection(&lock_);
        FinishPieces(job);
        EnterCriticalSection(&lock_);
        done_.push_back(job);
        WakeConditionVariable(&jobDone_);
      }
      continue;
    }
    if (queue_.empty()) break;  // ending, and nothing left to write
    WriteJob* job = TakeLargest();
    LeaveCriticalSection(&lock_);
    bool shared = StartJob(job);  // throws nothing: a memory failure is the job's own stage
    EnterCriticalSection(&lock_);
    if (shared) {
      inPieces_.push_back(job);
      WakeAllConditionVariable(&workReady_);
      continue;
    }
    done_.push_back(job);
    WakeConditionVariable(&jobDone_);
  }
  LeaveCriticalSection(&lock_);
}

WriteJob* WriterPool::TakeLargest() {
  size_t chosen = 0;
  for (size_t i = 1; i < queue_.size(); ++i) {
    if (queue_[i]->picture.PixelBytes() > queue_[chosen]->picture.PixelBytes()) chosen = i;
  }
  WriteJob* job = queue_[chosen];
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(chosen));
  return job;
}

void WriterPool::Expect() {
  EnterCriticalSection(&lock_);
  ++outstanding_;
  LeaveCriticalSection(&lock_);
}

void WriterPool::Submit(WriteJob* job) {
  if (threads_.empty()) {
    Return(job);
    return;
  }
  EnterCriticalSection(&lock_);
  queue_.push_back(job);
  LeaveCriticalSection(&lock_);
  WakeConditionVariable(&workReady_);
}

void WriterPool::Return(WriteJob* job) {
  EnterCriticalSection(&lock_);
  done_.push_back(job);
  LeaveCriticalSection(&lock_);
  WakeConditionVariable(&jobDone_);
}

void WriterPool::TakeDone(bool wait, std::vector<WriteJob*>* done) {
  EnterCriticalSection(&lock_);
  while (wait && done_.empty() && outstanding_ > 0) SleepConditionVariableCS(&jobDone_, &lock_, INFINITE);
  outstanding_ -= done_.size();
  done->insert(done->end(), done_.begin(), done_.end());
  done_.clear();
  LeaveCriticalSection(&lock_);
}

size_t WriterPool::Outstanding() {
  EnterCriticalSection(&lock_);
  size_t count = outstanding_;
  LeaveCriticalSection(&lock_);
  return count;
}
