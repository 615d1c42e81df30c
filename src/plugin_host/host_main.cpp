// pelmora-host.exe: runs the plug-ins of one run in a process of its own, so that a
// plug-in that crashes, ends the process or corrupts the heap takes only this process
// down. The run starts it with the base name of the objects in host_wire.h, reads what it
// publishes about every plug-in call, and ends and restarts it when it dies or hangs.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/holders.h"
#include "plugin/host_wire.h"
#include "plugin/plugin_set.h"

namespace {

struct MappedViewTraits {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static bool Close(Type view) { return UnmapViewOfFile(view) != 0; }
};
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool Close(Type h) { return CloseHandle(h) != 0; }
};
using UniqueView = UniqueResource<MappedViewTraits>;
using UniqueHandle = UniqueResource<KernelHandleTraits>;

HostControl* g_control = nullptr;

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

void CopyBounded(char* destination, const char* source) {
  size_t length = strnlen(source, MAX_PATH - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// Told before and after every call into a plug-in. A plug-in that damaged the heap and
// returned ends the process while it is still named as the one being called; not every
// heap notices the damage by itself.
void OnPluginCall(void* context, const char* pluginPath) {
  auto* control = static_cast<HostControl*>(context);
  if (pluginPath) {
    CopyBounded(control->callPlugin, pluginPath);
    control->lastSign = GetTickCount();
    InterlockedExchange(&control->callActive, 1);
    return;
  }
  if (!HeapValidate(GetProcessHeap(), 0, nullptr)) TerminateProcess(GetCurrentProcess(), kHostHeapCorruptExit);
  InterlockedExchange(&control->callActive, 0);
}

// A plug-in's progress calls are its sign of life.
int WINAPI OnProgress(int, int, LONG) {
  if (g_control) g_control->lastSign = GetTickCount();
  return 0;
}

// The section the pictures are handed back in; replaced by a larger one when a picture
// does not fit.
class PictureSection {
 public:
  explicit PictureSection(const char* baseName) : baseName_(baseName) {}

  bool Reserve(DWORD bytes) {
    if (view_.Valid() && capacity_ >= bytes) return true;
    view_.Close();
    section_.Close();
    capacity_ = 0;
    DWORD rounded = (bytes + 0xFFFF) & ~0xFFFFu;
    if (rounded < bytes) return false;
    char name[MAX_PATH];
    std::snprintf(name, sizeof(name), "%s-picture-%lu", baseName_, static_cast<unsigned long>(serial_ + 1));
    section_.Reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, rounded, name));
    if (!section_.Valid()) return false;
    view_.Reset(MapViewOfFile(section_.Get(), FILE_MAP_WRITE, 0, 0, rounded));
    if (!view_.Valid()) return false;
    ++serial_;
    capacity_ = rounded;
    return true;
  }

  BYTE* Data() const { return static_cast<BYTE*>(view_.Get()); }
  DWORD Serial() const { return serial_; }
  DWORD Capacity() const { return capacity_; }

 private:
  const char* baseName_;
  UniqueHandle section_;
  UniqueView view_;
  DWORD serial_ = 0;
  DWORD capacity_ = 0;
};

// Copies both blocks into the picture section and frees them. False: no room.
bool HandBack(HLOCAL header, HLOCAL pixels, PictureSection* section, HostControl* control) {
  SIZE_T headerBytes = LocalSize(header);
  SIZE_T pixelBytes = LocalSize(pixels);
  DWORD offset = HostPixelOffset(static_cast<DWORD>(headerBytes));
  bool fits = headerBytes < 0x10000000 && pixelBytes <= 0xFFFFFFFFu - offset &&
              section->Reserve(offset + static_cast<DWORD>(pixelBytes));
  if (fits) {
    LocalBlockLock headerData(header);
    LocalBlockLock pixelData(pixels);
    fits = headerData.Data() && pixelData.Data();
    if (fits) {
      std::memcpy(section->Data(), headerData.Data(), headerBytes);
      std::memcpy(section->Data() + offset, pixelData.Data(), pixelBytes);
    }
  }
  LocalFree(header);
  LocalFree(pixels);
  if (!fits) return false;
  control->pictureSerial = section->Serial();
  control->pictureCapacity = section->Capacity();
  control->headerBytes = static_cast<DWORD>(headerBytes);
  control->pixelBytes = static_cast<DWORD>(pixelBytes);
  return true;
}

void Decode(PluginSet* plugins, PictureSection* section, HostControl* control) {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  DecodeFailure reason = DecodeFailure::None;
  control->path[MAX_PATH - 1] = '\0';
  int result = plugins->Decode(control->path, &header, &pixels, OnProgress, control->userValue, &reason);
  if (result && !HandBack(header, pixels, section, control)) {
    result = 0;
    reason = DecodeFailure::NotSupported;
  }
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
  control->pluginFolder[MAX_PATH - 1] = '\0';
  PluginSet plugins(control->pluginFolder);
  plugins.SetCallHook(OnPluginCall, control);
  PictureSection section(baseName);
  SetEvent(reply.Get());

  for (;;) {
    HANDLE waits[2] = {request.Get(), run.Get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    control->lastSign = GetTickCount();
    switch (static_cast<HostRequest>(control->request)) {
      case HostRequest::Decode:
        Decode(&plugins, &section, control);
        break;
      case HostRequest::Skip:
        control->path[MAX_PATH - 1] = '\0';
        plugins.SkipPlugin(control->path);
        break;
      case HostRequest::Quit:
        return 0;
      case HostRequest::None:
        break;
    }
    SetEvent(reply.Get());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) > MAX_PATH - 32) return 2;
  PrepareForPlugins();
  return Serve(argv[1]);
}
