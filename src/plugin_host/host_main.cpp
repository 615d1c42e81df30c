// pelmora-host.exe: runs the plug-ins of one run in a process of its own, so that a
// plug-in that crashes, ends the process or corrupts the heap takes only this process
// down. The run starts it with the base name of the objects in host_wire.h, reads what it
// publishes about every plug-in call, and ends and restarts it when it dies or hangs.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/holders.h"
#include "plugin/host_wire.h"
#include "plugin/plugin_set.h"

namespace {

HostControl* g_control = nullptr;

// How long the host looks out for the next request before it sleeps: the run usually
// asks again within this when it has many small files.
const DWORD kRequestSpinMicroseconds = 1000;

// An exception nobody handles ends the process at once, with the exception's code: no
// debugger, no error box that would hold the run until someone answers it.
LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void PrepareForPlugins() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndOnUnhandledException);
  HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

// What the call hook knows between calls.
struct CallState {
  HostControl* control;
  const wchar_t* previousPlugin;  // of the call before, within this request
  bool validateHeap;           // after the call under way
};

// Told before and after every call into a plug-in. Not every heap notices damage by
// itself: after a plug-in's second call in a row (GetPicture after its IsSupported) the
// heap is walked, and a plug-in that damaged it and returned ends the process while it is
// still named as the one being called. Walking it after every call would cost more than
// the rest of the host's work for a small file.
void OnPluginCall(void* context, const wchar_t* pluginPath) {
  auto* state = static_cast<CallState*>(context);
  HostControl* control = state->control;
  if (pluginPath) {
    state->validateHeap = pluginPath == state->previousPlugin;
    state->previousPlugin = pluginPath;
    CopyBounded(control->callPlugin, pluginPath);
    control->lastSign = GetTickCount();
    InterlockedExchange(&control->callActive, 1);
    return;
  }
  if (state->validateHeap && !HeapValidate(GetProcessHeap(), 0, nullptr)) {
    TerminateProcess(GetCurrentProcess(), kHostHeapCorruptExit);
  }
  InterlockedExchange(&control->callActive, 0);
}

// A plug-in's progress calls are its sign of life; the answer asks it to stop once the
// user has stopped the run.
int WINAPI OnProgress(int, int, LONG) {
  if (!g_control) return 0;
  g_control->lastSign = GetTickCount();
  return InterlockedCompareExchange(&g_control->stop, 0, 0) != 0 ? 1 : 0;
}

// The picture sections, each kept mapped until the run drops it, so that a later picture
// can go into it again.
class PictureSections {
 public:
  struct Section {
    DWORD serial;
    HANDLE handle;
    BYTE* view;
    DWORD bytes;
  };

  explicit PictureSections(const char* baseName) : baseName_(baseName) {}
  ~PictureSections() {
    for (const Section& section : sections_) Close(section);
  }
  PictureSections(const PictureSections&) = delete;
  PictureSections& operator=(const PictureSections&) = delete;

  void Drop(DWORD serial) {
    for (size_t i = 0; i < sections_.size(); ++i) {
      if (sections_[i].serial != serial) continue;
      Close(sections_[i]);
      sections_[i] = sections_.back();
      sections_.pop_back();
      return;
    }
  }

  // A section of at least `bytes` to write a picture into: the one the run offers when it
  // is large enough, otherwise a new one. Null when there is no room.
  const Section* Choose(DWORD offered, DWORD bytes) {
    for (const Section& section : sections_) {
      if (section.serial == offered && section.bytes >= bytes) return &section;
    }
    DWORD rounded = (bytes + 0xFFFF) & ~0xFFFFu;
    if (rounded < bytes) return nullptr;
    char name[MAX_PATH];
    std::snprintf(name, sizeof(name), "%s-picture-%lu", baseName_, static_cast<unsigned long>(serial_ + 1));
    Section section = {serial_ + 1, CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, rounded, name),
                       nullptr, rounded};
    if (section.handle) section.view = static_cast<BYTE*>(MapViewOfFile(section.handle, FILE_MAP_WRITE, 0, 0, rounded));
    if (!section.view) {
      Close(section);
      return nullptr;
    }
    ++serial_;
    sections_.push_back(section);
    return &sections_.back();
  }

 private:
  static void Close(const Section& section) {
    if (section.view) UnmapViewOfFile(section.view);
    if (section.handle) CloseHandle(section.handle);
  }

  const char* baseName_;
  std::vector<Section> sections_;
  DWORD serial_ = 0;
};

// Copies both blocks into a picture section and frees them. False: no room.
bool HandBack(HLOCAL header, HLOCAL pixels, PictureSections* sections, HostControl* control) {
  SIZE_T headerBytes = LocalSize(header);
  SIZE_T pixelBytes = LocalSize(pixels);
  DWORD offset = HostPixelOffset(static_cast<DWORD>(headerBytes));
  bool fits = headerBytes < 0x10000000 && pixelBytes <= 0xFFFFFFFFu - offset;
  const PictureSections::Section* section =
      fits ? sections->Choose(control->reuseSerial, offset + static_cast<DWORD>(pixelBytes)) : nullptr;
  if (section) {
    LocalBlockLock headerData(header);
    LocalBlockLock pixelData(pixels);
    if (headerData.Data() && pixelData.Data()) {
      std::memcpy(section->view, headerData.Data(), headerBytes);
      std::memcpy(section->view + offset, pixelData.Data(), pixelBytes);
    } else {
      section = nullptr;
    }
  }
  LocalFree(header);
  LocalFree(pixels);
  if (!section) return false;
  control->pictureSerial = section->serial;
  control->pictureBytes = section->bytes;
  control->headerBytes = static_cast<DWORD>(headerBytes);
  control->pixelBytes = static_cast<DWORD>(pixelBytes);
  return true;
}

void Decode(PluginSet* plugins, PictureSections* sections, const CallState& calls, HostControl* control) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  DecodeFailure reason = DecodeFailure::None;
  control->path[MAX_PATH - 1] = L'\0';
  control->decoder[0] = L'\0';
  int result = plugins->Decode(control->path, &header, &pixels, OnProgress, control->userValue, &reason);
  if (result && !HandBack(header, pixels, sections, control)) {
    result = 0;
    reason = DecodeFailure::NotSupported;
  }
  // The plug-in called last is the one whose GetPicture gave the picture.
  if (result && calls.previousPlugin) CopyBounded(control->decoder, calls.previousPlugin);
  control->result = result ? 1 : 0;
  control->reason = static_cast<LONG>(reason);
}

// Serves requests until the run asks it to quit or is gone.
int Serve(const char* baseName) {
  char name[MAX_PATH];
  UniqueHandle controlSection(OpenFileMappingA(FILE_MAP_WRITE, FALSE, baseName));
  if (!controlSection.Valid()) return 3;
  UniqueView view(MapViewOfFile(controlSection.Get(), FILE_MAP_WRITE, 0, 0, sizeof(HostControl)));
  if (!view.Valid()) return 3;
  auto* control = static_cast<HostControl*>(view.Get());
  if (control->version != kHostWireVersion) return 3;
  std::snprintf(name, sizeof(name), "%s-request", baseName);
  UniqueHandle request(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name));
  std::snprintf(name, sizeof(name), "%s-reply", baseName);
  UniqueHandle reply(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name));
  UniqueHandle run(OpenProcess(SYNCHRONIZE, FALSE, control->runProcessId));
  if (!request.Valid() || !reply.Valid() || !run.Valid()) return 3;

  g_control = control;
  control->pluginFolder[MAX_PATH - 1] = L'\0';
  PluginSet plugins(control->pluginFolder);
  CallState callState = {control, nullptr, false};
  plugins.SetCallHook(OnPluginCall, &callState);
  PictureSections sections(baseName);
  RingDoorbell(&control->replyBell, reply.Get());

  LONG requestsSeen = 0;
  for (;;) {
    if (AwaitDoorbell(&control->requestBell, &requestsSeen, request.Get(), run.Get(), INFINITE,
                      kRequestSpinMicroseconds) != HostWait::Rung) {
      return 0;  // the run is gone
    }
    control->lastSign = GetTickCount();
    callState.previousPlugin = nullptr;
    DWORD drops = control->dropCount < kHostMaxDrops ? control->dropCount : kHostMaxDrops;
    for (DWORD i = 0; i < drops; ++i) sections.Drop(control->dropSerials[i]);
    switch (static_cast<HostRequest>(control->request)) {
      case HostRequest::Decode:
        Decode(&plugins, &sections, callState, control);
        break;
      case HostRequest::Skip:
        control->path[MAX_PATH - 1] = L'\0';
        plugins.SkipPlugin(control->path);
        break;
      case HostRequest::Quit:
        return 0;
      case HostRequest::None:
        break;
    }
    RingDoorbell(&control->replyBell, reply.Get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) > MAX_PATH - 32) return 2;
  PrepareForPlugins();
  return Serve(argv[1]);
}
