// The byte budget of mapped pictures, shared by the decoding threads.
#include "plugin/picture_budget.h"

#include <gtest/gtest.h>

namespace {

struct Reservation {
  PictureBudget* budget;
  size_t bytes;
};

DWORD WINAPI ReserveOnThread(void* context) {
  auto* reservation = static_cast<Reservation*>(context);
  reservation->budget->Reserve(reservation->bytes);
  return 0;
}

// Waits (with a generous bound) until `count` callers wait in Reserve.
bool AwaitWaiting(const PictureBudget& budget, size_t count) {
  for (DWORD started = GetTickCount(); GetTickCount() - started < 30000;) {
    if (budget.Waiting() == count) return true;
    SwitchToThread();
  }
  return false;
}

TEST(PictureBudget, PicturesStayWithinTheBudgetAndALargerOneIsHeldAlone) {
  PictureBudget budget(100);
  EXPECT_TRUE(budget.Fits(500)) << "nothing held: any picture may be mapped";
  budget.Reserve(60);
  struct Case {
    size_t bytes;
    bool fits;
  } cases[] = {{40, true}, {41, false}, {500, false}, {0, true}};
  for (const Case& c : cases) EXPECT_EQ(budget.Fits(c.bytes), c.fits) << c.bytes;
  budget.Reserve(40);
  EXPECT_EQ(budget.Held(), 100u);
  budget.Release(60);
  budget.Release(40);
  EXPECT_TRUE(budget.Fits(500)) << "alone once the others are given back";
  budget.Reserve(500);
  EXPECT_FALSE(budget.Fits(1));
  budget.Release(500);
  EXPECT_EQ(budget.Held(), 0u);
}

TEST(PictureBudget, AWaitingCallerIsServedBeforeLaterOnesOnceItFits) {
  PictureBudget budget(100);
  budget.Reserve(80);
  Reservation large = {&budget, 90};
  HANDLE first = CreateThread(nullptr, 0, ReserveOnThread, &large, 0, nullptr);
  ASSERT_TRUE(first);
  ASSERT_TRUE(AwaitWaiting(budget, 1)) << "the 90 bytes never waited";
  // 10 bytes would fit beside the 80, but the caller before them waits: they wait too.
  Reservation small = {&budget, 10};
  HANDLE second = CreateThread(nullptr, 0, ReserveOnThread, &small, 0, nullptr);
  ASSERT_TRUE(second);
  ASSERT_TRUE(AwaitWaiting(budget, 2)) << "the 10 bytes were held past the waiting caller";
  EXPECT_EQ(budget.Held(), 80u);

  budget.Release(80);
  EXPECT_EQ(WaitForSingleObject(first, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(budget.Held(), 100u);
  CloseHandle(first);
  CloseHandle(second);
}

// Bytes kept for later (a free picture section) that give way to a caller who needs them.
class KeptBytes : public BudgetReclaimer {
 public:
  KeptBytes(PictureBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) { budget_->Reserve(bytes_); }
  void Reclaim() override {
    ++asked;
    budget_->Release(bytes_);
    bytes_ = 0;
  }
  int asked = 0;

 private:
  PictureBudget* budget_;
  size_t bytes_;
};

TEST(PictureBudget, KeptBytesGiveWayOnlyToACallerWhoWouldWait) {
  PictureBudget budget(100);
  KeptBytes kept(&budget, 70);
  budget.AddReclaimer(&kept);
  budget.Reserve(30);
  EXPECT_EQ(kept.asked, 0) << "30 bytes fit beside the 70 kept";
  budget.Reserve(50);
  EXPECT_EQ(kept.asked, 1) << "50 more would have waited";
  EXPECT_EQ(budget.Held(), 80u);
  budget.RemoveReclaimer(&kept);
  budget.Reserve(20);
  budget.Release(100);
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_EQ(kept.asked, 1) << "a removed reclaimer is asked no more";
}

}  // namespace
