#include "plugin/picture_budget.h"

#include "common/trace.h"

PictureBudget::PictureBudget(size_t bytes) : budget_(bytes) {
  InitializeCriticalSection(&lock_);
  InitializeConditionVariable(&changed_);
}

PictureBudget::~PictureBudget() { DeleteCriticalSection(&lock_); }

bool PictureBudget::FitsLocked(size_t bytes) const {
  return held_ == 0 || (bytes <= budget_ && held_ <= budget_ - bytes);
}

void PictureBudget::Reserve(size_t bytes) {
  EnterCriticalSection(&lock_);
  unsigned long turn = nextTurn_++;
  if (turn != serving_ || !FitsLocked(bytes)) {
    trace::Span wait("wait budget");
    // Counted as waiting from here on, so that bytes given back later are not kept: what
    // is kept already is given back now.
    LeaveCriticalSection(&lock_);
    AcquireSRWLockShared(&reclaimersLock_);
    for (BudgetReclaimer* reclaimer : reclaimers_) reclaimer->Reclaim();
    ReleaseSRWLockShared(&reclaimersLock_);
    EnterCriticalSection(&lock_);
    while (turn != serving_ || !FitsLocked(bytes)) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
  }
  held_ += bytes;
  ++serving_;
  LeaveCriticalSection(&lock_);
  WakeAllConditionVariable(&changed_);
}

void PictureBudget::Release(size_t bytes) {
  EnterCriticalSection(&lock_);
  held_ -= bytes <= held_ ? bytes : held_;
  LeaveCriticalSection(&lock_);
  WakeAllConditionVariable(&changed_);
}

bool PictureBudget::Fits(size_t bytes) const {
  EnterCriticalSection(&lock_);
  bool fits = FitsLocked(bytes);
  LeaveCriticalSection(&lock_);
  return fits;
}

size_t PictureBudget::Held() const {
  EnterCriticalSection(&lock_);
  size_t held = held_;
  LeaveCriticalSection(&lock_);
  return held;
}

size_t PictureBudget::Waiting() const {
  EnterCriticalSection(&lock_);
  size_t waiting = nextTurn_ - serving_;
  LeaveCriticalSection(&lock_);
  return waiting;
}

void PictureBudget::AddReclaimer(BudgetReclaimer* reclaimer) {
  AcquireSRWLockExclusive(&reclaimersLock_);
  reclaimers_.push_back(reclaimer);
  ReleaseSRWLockExclusive(&reclaimersLock_);
}

void PictureBudget::RemoveReclaimer(BudgetReclaimer* reclaimer) {
  AcquireSRWLockExclusive(&reclaimersLock_);
  for (size_t i = 0; i < reclaimers_.size(); ++i) {
    if (reclaimers_[i] == reclaimer) {
      reclaimers_.erase(reclaimers_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  ReleaseSRWLockExclusive(&reclaimersLock_);
}
