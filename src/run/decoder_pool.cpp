#include "run/decoder_pool.h"

#include <new>

#include "common/trace.h"

namespace {

// The threads only wait for their host: a small stack is enough.
const SIZE_T kDecoderStack = 256 * 1024;
// How long the ended hosts may take to be gone, all together.
const DWORD kEndMilliseconds = 30000;

}  // namespace

DecoderPool::DecoderPool(int threads, const std::wstring& hostPath, const std::wstring& pluginFolder,
                         DWORD hangMilliseconds, PictureBudget* budget, WriterPool* writers)
    : hostPath_(hostPath), writers_(writers) {
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&changed_);
  int count = threads > 1 ? threads : 1;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Worker> worker(new Worker);
    worker->pool = this;
    worker->host.reset(new PluginHost(hostPath_, pluginFolder, hangMilliseconds));
    worker->host->SetBudget(budget);
    worker->host->KeepFreeViews(count == 1);
    workers_.push_back(std::move(worker));
  }
  for (auto& worker : workers_) {
    worker->thread = CreateThread(nullptr, kDecoderStack, ThreadMain, worker.get(),
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (worker->thread) ++live_;
  }
}

DecoderPool::~DecoderPool() {
  EnterCriticalSection(&lock_);
  ending_ = true;
  LeaveCriticalSection(&lock_);
  WakeAllConditionVariable(&changed_);
  for (auto& worker : workers_) {
    if (!worker->thread) continue;
    WaitForSingleObject(worker->thread, INFINITE);
    CloseHandle(worker->thread);
  }
  // Every host is ended before any is waited for: they end side by side, against one
  // deadline.
  for (auto& worker : workers_) worker->host->End();
  DWORD deadline = GetTickCount() + kEndMilliseconds;
  for (auto& worker : workers_) worker->host->AwaitEnd(deadline);
  workers_.clear();
  DeleteCriticalSection(&lock_);
}

void DecoderPool::WatchStop(const volatile LONG* flag) {
  for (auto& worker : workers_) worker->host->WatchStop(flag);
}

void DecoderPool::AbandonAfter(RunOrder::Ticket ticket) {
  EnterCriticalSection(&lock_);
  if (!abandoning_ || ticket < abandonAfter_) abandonAfter_ = ticket;
  abandoning_ = true;
  StopAbandonedLocked();
  LeaveCriticalSection(&lock_);
}

void DecoderPool::AbandonAll() {
  EnterCriticalSection(&lock_);
  abandonAll_ = true;
  StopAbandonedLocked();
  LeaveCriticalSection(&lock_);
}

void DecoderPool::StopAbandonedLocked() {
  for (auto& worker : workers_) {
    if (worker->current && Abandoned(*worker->current)) worker->host->StopCurrent();
  }
}

void DecoderPool::Skip(const std::wstring& plugin) {
  EnterCriticalSection(&lock_);
  AddCrash(plugin);
  LeaveCriticalSection(&lock_);
}

void DecoderPool::AddCrash(const std::wstring& plugin) {
  for (const std::wstring& crashed : crashes_) {
    if (crashed == plugin) return;
  }
  crashes_.push_back(plugin);
}

bool DecoderPool::Abandoned(const WriteJob& job) const {
  return abandonAll_ || (abandoning_ && job.ticket > abandonAfter_);
}

void DecoderPool::Submit(WriteJob* job) {
  if (live_ == 0) {
    // No threads: decode here, with the one host.
    EnterCriticalSection(&lock_);
    bool abandoned = Abandoned(*job);
    LeaveCriticalSection(&lock_);
    if (abandoned) {
      job->abandoned = true;
    } else {
      trace::EntryScope scope(job->ticket);
      trace::Span decode("decode");
      Decode(workers_.front().get(), job);
    }
    Deliver(job);
    return;
  }
  EnterCriticalSection(&lock_);
  queue_.push_back(job);
  LeaveCriticalSection(&lock_);
  // Which thread may take it depends on the thread: wake them all.
  WakeAllConditionVariable(&changed_);
}

bool DecoderPool::MayTake(const Worker& worker) const {
  size_t queued = queue_.size() - queueHead_;
  return queued > 0 && (worker.started || queued > idleStarted_);
}

DWORD WINAPI DecoderPool::ThreadMain(void* worker) {
  Worker* self = static_cast<Worker*>(worker);
  trace::NameThread("decoder", static_cast<int>(InterlockedIncrement(&self->pool->threadsNamed_)) - 1);
  self->pool->Work(self);
  return 0;
}

void DecoderPool::Work(Worker* worker) {
  EnterCriticalSection(&lock_);
  for (;;) {
    bool counted = false;
    bool trimmed = false;
    while (!MayTake(*worker) && !(ending_ && queueHead_ == queue_.size())) {
      if (worker->started && !counted) {
        ++idleStarted_;
        counted = true;
      }
      if (worker->started && !trimmed) {
        // Idle: the sections kept for later pictures go, but one.
        trimmed = true;
        LeaveCriticalSection(&lock_);
        worker->host->TrimFreeSections();
        EnterCriticalSection(&lock_);
        continue;
      }
      SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    }
    if (counted) --idleStarted_;
    if (queueHead_ == queue_.size()) break;  // ending, and nothing left
    WriteJob* job = queue_[queueHead_++];
    if (queueHead_ == queue_.size()) {
      queue_.clear();
      queueHead_ = 0;
    }
    if (Abandoned(*job)) {
      job->abandoned = true;
      LeaveCriticalSection(&lock_);
      Deliver(job);
      EnterCriticalSection(&lock_);
      continue;
    }
    // Plug-ins that crashed in other hosts are not offered this image.
    std::vector<std::wstring> skip(crashes_.begin() + static_cast<std::ptrdiff_t>(worker->crashesApplied),
                                  crashes_.end());
    worker->crashesApplied = crashes_.size();
    worker->current = job;
    worker->host->ClearStopCurrent();
    LeaveCriticalSection(&lock_);

    for (const std::wstring& plugin : skip) worker->host->Skip(plugin);
    bool hostRan;
    {
      trace::EntryScope scope(job->ticket);
      trace::Span decode("decode");
      hostRan = Decode(worker, job);
    }

    EnterCriticalSection(&lock_);
    worker->current = nullptr;
    if (Abandoned(*job)) {
      // Given up while it was being decoded: nothing of it is written.
      job->abandoned = true;
      job->decoded = false;
      job->picture.Release();
      hostRan = true;
    }
    for (const std::wstring& plugin : job->crashedPlugins) AddCrash(plugin);
    if (!hostRan && live_ > 1) {
      // This thread's host cannot be started: the entry goes to the others, and this
      // thread takes no more.
      --live_;
      job->decodeFailure = DecodeFailure::None;
      if (queueHead_ > 0) {
        queue_[--queueHead_] = job;
      } else {
        queue_.insert(queue_.begin(), job);
      }
      LeaveCriticalSection(&lock_);
      WakeAllConditionVariable(&changed_);
      return;
    }
    worker->started = worker->started || hostRan;
    LeaveCriticalSection(&lock_);
    Deliver(job);
    EnterCriticalSection(&lock_);
  }
  LeaveCriticalSection(&lock_);
}

bool DecoderPool::Decode(Worker* worker, WriteJob* job) {
  DecodeFailure reason = DecodeFailure::None;
  try {
    job->decoded = worker->host->Decode(job->inputPath, &job->picture, nullptr, 0, &reason,
                                        &job->crashedPlugins, &job->decoder) != 0;
  } catch (const std::bad_alloc&) {
    job->picture.Release();
    job->decoded = false;
    reason = DecodeFailure::OutOfMemory;
  }
  job->decodeFailure = job->decoded ? DecodeFailure::None : reason;
  if (reason == DecodeFailure::HostCannotStart) job->failedHost = worker->host->FailedHostPath();
  return job->decoded || reason != DecodeFailure::HostCannotStart;
}

void DecoderPool::Deliver(WriteJob* job) {
  if (job->decoded) {
    writers_->Submit(job);
  } else {
    writers_->Return(job);
  }
}
