// Threads that decode the run's entries, each with a plug-in host process of its own (its
// own copies of the plug-ins, so no plug-in is ever called from two threads). The main
// thread hands in entries in entry order; a decoded picture goes straight to the writers,
// and an entry without a picture (no plug-in decodes it, or the run ended before its turn)
// comes back to the main thread among the writers' finished jobs. A host is started only
// when its thread first takes an image, and a thread takes one only while the hosts
// already started are busy, so a short job starts few hosts.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_host.h"
#include "run/run_order.h"
#include "run/writer_pool.h"

class PictureBudget;

class DecoderPool {
 public:
  // `threads` threads (at least one); when none can be made, one host driven from
  // Submit on the caller's thread.
  DecoderPool(int threads, const std::wstring& hostPath, const std::wstring& pluginFolder,
              DWORD hangMilliseconds, PictureBudget* budget, WriterPool* writers);
  // Lets the threads finish what they hold, then ends them and their hosts, the hosts side
  // by side.
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // Decodes the job's `inputPath` and fills in what decoding found.
  void Submit(WriteJob* job);

  // Entries after `ticket` that no thread has taken yet, and those handed in later, come
  // back `abandoned`, undecoded; those being decoded are stopped and come back abandoned
  // too. Only ever lowered.
  void AbandonAfter(RunOrder::Ticket ticket);
  void AbandonAll();

  // A plug-in that crashed where this pool did not see it: no host offers it anything
  // from its next image on.
  void Skip(const std::wstring& plugin);

  // A flag another thread may set to stop the run: every host passes it on to its plug-ins.
  void WatchStop(const volatile LONG* flag);

  const std::wstring& HostPath() const { return hostPath_; }

 private:
  struct Worker {
    DecoderPool* pool = nullptr;
    std::unique_ptr<PluginHost> host;
    HANDLE thread = nullptr;
    size_t crashesApplied = 0;  // of `crashes_`, told to the host
    bool started = false;       // its host has been started
    WriteJob* current = nullptr;  // the job its host decodes
  };

  static DWORD WINAPI ThreadMain(void* worker);
  void Work(Worker* worker);
  bool MayTake(const Worker& worker) const;
  bool Abandoned(const WriteJob& job) const;
  void StopAbandonedLocked();  // stops the hosts decoding abandoned jobs
  void AddCrash(const std::wstring& plugin);  // with the lock held
  // Decodes the job with the worker's host; false when the host cannot be started.
  bool Decode(Worker* worker, WriteJob* job);
  void Deliver(WriteJob* job);

  std::wstring hostPath_;
  WriterPool* writers_;
  std::vector<std::unique_ptr<Worker>> workers_;
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
  std::vector<WriteJob*> queue_;  // oldest first, from `queueHead_`
  size_t queueHead_ = 0;
  size_t idleStarted_ = 0;  // threads with a started host waiting for work
  size_t live_ = 0;         // threads still taking work
  std::vector<std::wstring> crashes_;  // every plug-in that crashed or hung in any host
  bool abandonAll_ = false;
  bool abandoning_ = false;  // entries after `abandonAfter_`
  RunOrder::Ticket abandonAfter_ = 0;
  bool ending_ = false;
  volatile LONG threadsNamed_ = 0;  // each thread's number in the timeline
};
