// The progress shown on the program's taskbar button.
#pragma once

#include <windows.h>
#include <shobjidl.h>

// Taskbar progress where the system offers it; quietly nothing where it does not.
class TaskbarProgress {
 public:
  ~TaskbarProgress() { Release(); }
  void Attach() {
    if (list_) return;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskbarList3, reinterpret_cast<void**>(&list_)))) {
      list_ = nullptr;
      return;
    }
    if (FAILED(list_->HrInit())) Release();
  }
  void Show(HWND window, int done, int total, bool paused) {
    if (!list_) return;
    list_->SetProgressState(window, paused ? TBPF_PAUSED : TBPF_NORMAL);
    list_->SetProgressValue(window, static_cast<ULONGLONG>(done),
                            static_cast<ULONGLONG>(total > 0 ? total : 1));
  }
  void Clear(HWND window) {
    if (list_) list_->SetProgressState(window, TBPF_NOPROGRESS);
  }
  void Release() {
    if (list_) list_->Release();
    list_ = nullptr;
  }

 private:
  ITaskbarList3* list_ = nullptr;
};
