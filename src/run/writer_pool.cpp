#include "run/writer_pool.h"

#include <new>
#include <string>

#include "common/trace.h"

#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

// Writer threads need little stack: the libraries keep their state on the heap.
const SIZE_T kWriterStack = 512 * 1024;

WriteStage WritePicture(WriteJob* job) {
  const HostedPicture& picture = job->picture;
  const std::wstring& outputPath = job->outputPath;
  if (job->writer == WriterKind::Bmp) {
    return WriteBmpData(picture.Header(), picture.HeaderBytes(), picture.Pixels(), picture.PixelBytes(),
                        outputPath.c_str(), &job->output, job->cancel);
  }
  if (!picture.Valid()) return WriteStage::Encode;
  if (job->writer == WriterKind::Png) {
    PngWriter writer;
    return writer.Write(picture.Header(), picture.Pixels(), picture.PixelBytes(), outputPath.c_str(),
                        &job->output, job->cancel);
  }
  return WriteJpegFile(picture.Header(), picture.Pixels(), picture.PixelBytes(), outputPath.c_str(),
                       job->quality, &job->output, job->cancel);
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
  job->picture.Release();
}

WriterPool::WriterPool(int threads, size_t capacity) {
  queue_.reserve(capacity);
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
    while (queueHead_ == queue_.size() && !ending_) SleepConditionVariableCS(&workReady_, &lock_, INFINITE);
    if (queueHead_ == queue_.size()) break;  // ending, and nothing left to write
    WriteJob* job = queue_[queueHead_++];
    if (queueHead_ == queue_.size()) {
      queue_.clear();
      queueHead_ = 0;
    }
    LeaveCriticalSection(&lock_);
    RunWriteJob(job);  // throws nothing: a memory failure is the job's own stage
    EnterCriticalSection(&lock_);
    done_.push_back(job);
    WakeConditionVariable(&jobDone_);
  }
  LeaveCriticalSection(&lock_);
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
