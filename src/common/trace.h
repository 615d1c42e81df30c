// The run's timeline: spans of work (a decode, a wait, an encode piece, a write) recorded
// per thread and written once, at the end, as Trace Event Format JSON (complete events,
// "ph":"X", times in microseconds), the file Perfetto and chrome://tracing open.
//
// Off unless the run starts it (PELMORA_TRACE=FILE in the environment): then a span costs
// one test of a flag. On, a span costs two clock reads and an append to its thread's own
// buffer; only a thread's first event takes a lock, to register its buffer.
//
// Spans name the entry their thread works on: EntryScope sets it for the thread (and a
// span inside, even one deep in a writer, carries it), Entry tells the file name, section
// and entry number once per entry.
#pragma once

#include <cstdint>
#include <string>

namespace trace {

// Starts recording into `path` when PELMORA_TRACE names one; true when recording. Call it
// before the run's other threads start.
bool StartFromEnvironment();
// Starts recording into `path` (the unit tests' way in); false when it is already on or
// the thread slot cannot be had.
bool Start(const std::wstring& path);
// Writes every event recorded so far and stops recording. Call it when the threads that
// recorded have ended or record nothing more. False when the file could not be written
// (nothing is left behind then); true when off.
bool Finish();

bool On();

// The thread's name in the timeline ("writer", with its number when `index` >= 0).
void NameThread(const char* name, int index = -1);

// Once per entry: its ticket (any number unique in the run but 0xFFFFFFFF), file, section
// and entry.
void Entry(uint32_t ticket, const std::wstring& file, int section, int entry);

// The entry the calling thread works on until the scope ends.
class EntryScope {
 public:
  explicit EntryScope(uint32_t ticket);
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  uint32_t previous_ = 0;
  bool set_ = false;
};

// One span: from its construction to its end (or End()), on the calling thread, named by
// a literal that outlives the run. `piece`: which piece of the entry's work (a strip, a
// pass), -1 for none.
class Span {
 public:
  explicit Span(const char* name, int piece = -1);
  ~Span() { End(); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  void End();

 private:
  const char* name_;
  int piece_;
  int64_t start_ = 0;  // 0: not recording
};

}  // namespace trace
