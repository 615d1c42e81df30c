#include "plugin/picture_sections.h"

#include <cstdint>

#include "plugin/plugin_host.h"

namespace {

// Free sections are kept for later pictures while they hold at most this much together;
// more are closed, the smallest first.
const uint64_t kKeepFreeBytes = 64ull << 20;

}  // namespace

PictureSections::PictureSections(PictureBudget* budget, bool keepViews) : budget_(budget), keepViews_(keepViews) {
  InitializeCriticalSection(&lock_);
  if (budget_) budget_->AddReclaimer(this);
}

PictureSections::~PictureSections() {
  if (budget_) budget_->RemoveReclaimer(this);
  for (const Section& section : sections_) Close(section);
  DeleteCriticalSection(&lock_);
}

bool PictureSections::Obtain(DWORD bytes, DWORD* serial, HANDLE* handle, DWORD* sectionBytes) {
  EnterCriticalSection(&lock_);
  Section* best = nullptr;
  for (Section& section : sections_) {
    if (!section.inUse && section.bytes >= bytes && (!best || section.bytes < best->bytes)) best = &section;
  }
  if (best) {
    best->inUse = true;
    *serial = best->serial;
    *handle = best->handle;
    *sectionBytes = best->bytes;
    LeaveCriticalSection(&lock_);
    return true;
  }
  CloseFreeLocked();  // too small for this one: their bytes may be needed for it
  LeaveCriticalSection(&lock_);

  DWORD rounded = (bytes + 0xFFFF) & ~0xFFFFu;
  if (rounded < bytes || rounded > kMaxRoomBytes) return false;
  if (budget_) budget_->Reserve(rounded);
  HANDLE made = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, rounded, nullptr);
  if (!made) {
    if (budget_) budget_->Release(rounded);
    return false;
  }
  EnterCriticalSection(&lock_);
  Section section = {++lastSerial_, made, nullptr, rounded, true};
  sections_.push_back(section);
  *serial = section.serial;
  LeaveCriticalSection(&lock_);
  *handle = made;
  *sectionBytes = rounded;
  return true;
}

const BYTE* PictureSections::Map(DWORD serial) {
  EnterCriticalSection(&lock_);
  const BYTE* view = nullptr;
  if (Section* section = Find(serial)) {
    if (!section->view) {
      section->view = static_cast<const BYTE*>(MapViewOfFile(section->handle, FILE_MAP_READ, 0, 0, section->bytes));
    }
    view = section->view;
  }
  LeaveCriticalSection(&lock_);
  return view;
}

void PictureSections::GiveBack(DWORD serial) {
  EnterCriticalSection(&lock_);
  if (Section* section = Find(serial)) {
    section->inUse = false;
    if (!keepViews_ && section->view) {
      UnmapViewOfFile(section->view);
      section->view = nullptr;
    }
    if (budget_ && budget_->Waiting() > 0) {
      CloseFreeLocked();
    } else {
      TrimLocked();
    }
  }
  LeaveCriticalSection(&lock_);
}

void PictureSections::Drop(DWORD serial) {
  EnterCriticalSection(&lock_);
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].serial != serial) continue;
    Close(sections_[i]);
    sections_[i] = sections_.back();
    sections_.pop_back();
    break;
  }
  LeaveCriticalSection(&lock_);
}

void PictureSections::Reclaim() {
  EnterCriticalSection(&lock_);
  CloseFreeLocked();
  LeaveCriticalSection(&lock_);
}

void PictureSections::Trim() {
  EnterCriticalSection(&lock_);
  for (;;) {
    size_t free = 0;
    Section* smallest = nullptr;
    for (Section& section : sections_) {
      if (section.inUse) continue;
      ++free;
      if (!smallest || section.bytes < smallest->bytes) smallest = &section;
    }
    if (free <= 1) break;
    Close(*smallest);
    *smallest = sections_.back();
    sections_.pop_back();
  }
  LeaveCriticalSection(&lock_);
}

void PictureSections::Close(const Section& section) {
  if (section.view) UnmapViewOfFile(section.view);
  CloseHandle(section.handle);
  if (budget_) budget_->Release(section.bytes);
}

void PictureSections::CloseFreeLocked() {
  for (size_t i = 0; i < sections_.size();) {
    if (sections_[i].inUse) {
      ++i;
      continue;
    }
    Close(sections_[i]);
    sections_[i] = sections_.back();
    sections_.pop_back();
  }
}

void PictureSections::TrimLocked() {
  for (;;) {
    uint64_t freeBytes = 0;
    Section* smallest = nullptr;
    for (Section& section : sections_) {
      if (section.inUse) continue;
      freeBytes += section.bytes;
      if (!smallest || section.bytes < smallest->bytes) smallest = &section;
    }
    if (!smallest || freeBytes <= kKeepFreeBytes) return;
    Close(*smallest);
    *smallest = sections_.back();
    sections_.pop_back();
  }
}

PictureSections::Section* PictureSections::Find(DWORD serial) {
  for (Section& section : sections_) {
    if (section.serial == serial) return &section;
  }
  return nullptr;
}

void HostedPicture::Release() {
  if (sections_) sections_->GiveBack(serial_);
  sections_.reset();
  serial_ = 0;
  view_ = nullptr;
  std::vector<BYTE>().swap(header_);
  metadata_ = PictureMetadata();
  pixelOffset_ = 0;
  pixelBytes_ = 0;
}
