// The bytes of decoded pictures a run keeps mapped at once, shared by the threads that
// decode: a picture is mapped only once it fits beside those already held, or once none
// is held (a picture larger than the budget is held alone). Callers are served in the
// order they asked, so that a large picture is not passed over for ever by small ones.
// Bytes kept for later pictures (free picture sections) are held too, by reclaimers that
// give them back as soon as a caller would otherwise have to wait; while one waits, bytes
// given back are not kept (Waiting).
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

// Holds budget bytes it can give back at once.
class BudgetReclaimer {
 public:
  // Gives back (Release) what it holds and can spare. Called on any thread, with no lock
  // of the budget held.
  virtual void Reclaim() = 0;

 protected:
  ~BudgetReclaimer() = default;
};

class PictureBudget {
 public:
  explicit PictureBudget(size_t bytes);
  ~PictureBudget();
  PictureBudget(const PictureBudget&) = delete;
  PictureBudget& operator=(const PictureBudget&) = delete;

  // Waits for its turn and until `bytes` may be held, then holds them. When they do not
  // fit beside what is held, the reclaimers are asked to give back theirs first.
  void Reserve(size_t bytes);
  // Gives back bytes that Reserve held.
  void Release(size_t bytes);

  // Whether `bytes` may be held beside what is held now.
  bool Fits(size_t bytes) const;
  size_t Held() const;
  size_t Waiting() const;  // callers waiting in Reserve

  // A reclaimer is asked from its addition until its removal (which waits while it is
  // being asked).
  void AddReclaimer(BudgetReclaimer* reclaimer);
  void RemoveReclaimer(BudgetReclaimer* reclaimer);

 private:
  bool FitsLocked(size_t bytes) const;

  size_t budget_;
  size_t held_ = 0;
  unsigned long nextTurn_ = 0;  // the turn the next caller takes
  unsigned long serving_ = 0;   // the turn whose caller may hold next
  mutable CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
  SRWLOCK reclaimersLock_ = SRWLOCK_INIT;
  std::vector<BudgetReclaimer*> reclaimers_;
};
