// The bytes of decoded pictures a run keeps mapped at once, shared by the threads that
// decode: a picture is mapped only once it fits beside those already held, or once none
// is held (a picture larger than the budget is held alone). Callers are served in the
// order they asked, so that a large picture is not passed over for ever by small ones.
#pragma once

#include <windows.h>

#include <cstddef>

class PictureBudget {
 public:
  explicit PictureBudget(size_t bytes);
  ~PictureBudget();
  PictureBudget(const PictureBudget&) = delete;
  PictureBudget& operator=(const PictureBudget&) = delete;

  // Waits for its turn and until `bytes` may be held, then holds them.
  void Reserve(size_t bytes);
  // Gives back bytes that Reserve held.
  void Release(size_t bytes);

  // Whether `bytes` may be held beside what is held now.
  bool Fits(size_t bytes) const;
  size_t Held() const;
  size_t Waiting() const;  // callers waiting in Reserve

 private:
  bool FitsLocked(size_t bytes) const;

  size_t budget_;
  size_t held_ = 0;
  unsigned long nextTurn_ = 0;  // the turn the next caller takes
  unsigned long serving_ = 0;   // the turn whose caller may hold next
  mutable CRITICAL_SECTION lock_;
  CONDITION_VARIABLE changed_;
};
