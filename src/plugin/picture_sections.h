#pragma once

#include <windows.h>

#include <vector>

#include "plugin/picture_budget.h"

// The largest section made for one picture: the largest block a 32-bit process holds.
const DWORD kMaxRoomBytes = 0x7FFF0000u;

// The picture sections of one host, all of the run's making. Pictures hold them; a
// released picture gives its section back to wait for a later one. Every section's bytes
// are held in the budget from its making to its closing, free ones too; the budget takes
// free ones back when a caller would have to wait.
class PictureSections : public BudgetReclaimer {
 public:
  PictureSections(PictureBudget* budget, bool keepViews);
  ~PictureSections();
  PictureSections(const PictureSections&) = delete;
  PictureSections& operator=(const PictureSections&) = delete;

  // A section of at least `bytes`, in use from now on: the smallest free one that is
  // large enough, or a new one once the budget holds its bytes. False when none can be
  // made.
  bool Obtain(DWORD bytes, DWORD* serial, HANDLE* handle, DWORD* sectionBytes);

  // The section mapped read-only in this process; null when it cannot be.
  const BYTE* Map(DWORD serial);

  // The section waits for a later picture, unless the budget is wanted elsewhere or the
  // free ones hold enough already.
  void GiveBack(DWORD serial);

  // Closes a section that holds no picture after all.
  void Drop(DWORD serial);

  void Reclaim() override;

  // Closes the free sections but the largest.
  void Trim();

 private:
  struct Section {
    DWORD serial;
    HANDLE handle;
    const BYTE* view;
    DWORD bytes;
    bool inUse;
  };

  void Close(const Section& section);
  void CloseFreeLocked();
  void TrimLocked();
  Section* Find(DWORD serial);

  PictureBudget* budget_;
  // Free sections stay mapped here for the next picture; without, this process's address
  // space holds nothing but pictures in use.
  bool keepViews_;
  CRITICAL_SECTION lock_;
  std::vector<Section> sections_;
  DWORD lastSerial_ = 0;
};
