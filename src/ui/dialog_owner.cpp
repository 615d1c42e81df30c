#include "ui/dialog_owner.h"

namespace {

// Dialogs are shown from the run's thread only, so a plain pointer does.
DialogHost* currentHost = nullptr;

}  // namespace

void SetDialogHost(DialogHost* host) { currentHost = host; }

RunDialog::RunDialog() : host_(currentHost), owner_(host_ ? host_->DialogStarts() : nullptr) {}

RunDialog::~RunDialog() {
  if (host_) host_->DialogEnds();
}
