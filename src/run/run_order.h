// The order of a run whose pictures are written on several threads. The main thread
// starts entries one after the other (decoding them itself); writers finish them in any
// order; this class decides what is committed, what is shown and what is thrown away, so
// that a user sees what a run on one thread shows: the same files, the same messages in
// the same order, the same exit code.
//
// Plain logic without threads or system calls: the run tells it what happened and asks
// what to do next. An entry is known by its ticket, handed out in entry order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A message box that belongs to an entry: the run's message number, its %s text and its
// section number, shown by the main thread when the entry's turn comes.
struct EntryReport {
  int message = 0;
  std::string text;
  int section = 0;
};

class RunOrder {
 public:
  typedef uint32_t Ticket;

  enum class FailureMode {
    Stop,    // the first failure in entry order is shown and ends the run
    GoOn,    // each failure is kept (Failures()) and the run goes on with the next entry
  };

  // `budget`: bytes of decoded pictures that may be in the writers' hands at once; a
  // larger picture is written alone. `maxInFlight`: entries started and not yet written;
  // written ones waiting for their turn to be committed may be eight times as many, so
  // that one slow writer at the head does not hold the others up.
  RunOrder(size_t budget, size_t maxInFlight, FailureMode mode = FailureMode::Stop);

  // --- starting entries (main thread, in entry order)

  // False once no further entry may start: a failure has been recorded (Stop mode) or
  // the run was cancelled.
  bool MayStart() const;
  // A new entry that will write `outputKey` (the full output path as the file system
  // compares it; empty: it writes nothing).
  Ticket Start(const std::string& outputKey);
  // The latest entry before `reader` that writes `inputKey` and is neither committed nor
  // given up: `reader` reads that file only after it is committed. False when there is none.
  bool MustWaitFor(Ticket reader, const std::string& inputKey, Ticket* earlier) const;
  // Whether an entry (of an earlier ticket) is settled: committed, failed or discarded.
  bool Settled(Ticket ticket) const;

  // A notice that belongs to this entry (seen while decoding it), shown before anything
  // else of the entry when its turn comes, never when an earlier entry ended the run.
  void AddNotice(Ticket ticket, const EntryReport& notice);

  // --- memory

  // True when another entry may be decoded: the pictures in the writers' hands stay
  // below the budget, fewer than `maxInFlight` entries are being decoded or written, and
  // fewer than eight times as many are unsettled.
  bool MayDecode() const;
  // True when a decoded picture of `bytes` may go to a writer now: it fits the budget
  // beside those already there, or nothing else is there.
  bool MayWrite(size_t bytes) const;

  // --- what happened

  void Writing(Ticket ticket, size_t bytes);  // handed to a writer
  void Written(Ticket ticket);                // its temporary file is complete
  void Failed(Ticket ticket, const EntryReport& failure);  // at any stage before commit
  void Committed(Ticket ticket);              // moved over its output name
  // The main thread gave the entry up before a writer got it: the run stopped or was
  // cancelled while it waited. It is discarded in its turn.
  void Drop(Ticket ticket);
  void Cancel();                              // no new entry; unsettled ones are discarded

  // --- what to do next (main thread)

  struct Step {
    enum class Kind {
      None,     // nothing to do now: the oldest entry is still under way (or none is)
      Commit,   // show `notices`, then move the entry's file over its name: Committed or Failed
      Fail,     // show `notices`, then `failure`
      Discard,  // the run ended before this entry: delete its temporary file, show nothing
    };
    Kind kind = Kind::None;
    Ticket ticket = 0;
    std::vector<EntryReport> notices;
    EntryReport failure;
  };
  // The next step for the oldest unsettled entry. A Commit step is answered by Committed
  // or Failed before Next is asked again.
  Step Next();

  // --- state

  bool Idle() const { return entries_.empty(); }  // every entry started is settled
  bool Stopped() const { return stopped_; }        // a failure ended the run (Stop mode)
  bool Cancelled() const { return cancelled_; }
  size_t CommittedCount() const { return committed_; }
  // The oldest unsettled entry (for a progress display); false when there is none.
  bool Current(Ticket* ticket) const;
  // Failures kept in GoOn mode, in entry order.
  const std::vector<EntryReport>& Failures() const { return failures_; }

 private:
  enum class State { Started, Writing, Written, Failed, Dropped, Committing };
  struct Entry {
    Ticket ticket;
    std::string outputKey;
    State state = State::Started;
    size_t bytes = 0;  // while Writing
    std::vector<EntryReport> notices;
    EntryReport failure;
  };

  static bool UnderWay(State state) { return state == State::Started || state == State::Writing; }
  void Leave(Entry* entry, State state);  // the entry's new state, keeping the counts
  Entry* Find(Ticket ticket);
  const Entry* Find(Ticket ticket) const;
  void ReleaseBytes(Entry* entry);

  size_t budget_;
  size_t maxInFlight_;
  FailureMode mode_;
  std::deque<Entry> entries_;  // unsettled entries, oldest first
  Ticket nextTicket_ = 0;
  size_t writingBytes_ = 0;
  size_t underWay_ = 0;  // entries Started or Writing
  bool failing_ = false;    // a failure was recorded: no new entry (Stop mode)
  bool stopped_ = false;    // that failure (or an earlier one) has been shown
  bool cancelled_ = false;
  size_t committed_ = 0;
  std::vector<EntryReport> failures_;
};
