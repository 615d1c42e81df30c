// Who owns the run's folder dialogs and message boxes. Without a host they have no owner
// window. While a long job shows its progress window, that window is the host: it owns
// every dialog of the run (so it never covers one) and knows when one is up.
#pragma once

#include <windows.h>

class DialogHost {
 public:
  // A dialog of the run is about to be shown; returns its owner window (may be null).
  virtual HWND DialogStarts() = 0;
  // That dialog has been closed.
  virtual void DialogEnds() = 0;

 protected:
  ~DialogHost() = default;
};

// Sets the host of the dialogs shown from now on; null: none. The host outlives every
// dialog shown while it is set.
void SetDialogHost(DialogHost* host);

// One dialog of the run, from its creation to its end: tells the host, and gives the
// owner window to show the dialog with.
class RunDialog {
 public:
  RunDialog();
  ~RunDialog();
  RunDialog(const RunDialog&) = delete;
  RunDialog& operator=(const RunDialog&) = delete;

  HWND Owner() const { return owner_; }

 private:
  DialogHost* host_;
  HWND owner_;
};
