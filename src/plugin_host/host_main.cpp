// pelmora-host.exe: runs the plug-ins of one run in a process of its own, so that a
// plug-in that crashes, ends the process or corrupts the heap takes only this process
// down. The run starts it with the control section of host_wire.h as its one inherited
// handle, checks everything it replies, and ends and restarts it when it dies or hangs.
// It works only with what the run gave it: the plug-ins of the run's list, and for each
// picture the room the run made.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/dib.h"
#include "common/holders.h"
#include "common/picture_metadata.h"
#include "common/text_codec.h"
#include "plugin/host_wire.h"
#include "plugin/plugin_set.h"
#include "plugin_host/copy_pieces.h"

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

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD flags);
typedef void*(WINAPI* AddDllDirectoryFunction)(PCWSTR folder);

// DLLs are looked for in the system folders, this program's folder and the plug-in
// folder only, never in the current folder; where Windows lacks the safe search order,
// the current folder is at least taken out of it.
void PrepareForPlugins(const wchar_t* pluginFolder) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(EndOnUnhandledException);
  HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  auto addFolder = reinterpret_cast<AddDllDirectoryFunction>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "AddDllDirectory")));
  if (setDefault && addFolder && setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
    if (pluginFolder[0] != L'\0') addFolder(pluginFolder);
  } else {
    SetDllDirectoryW(L"");
  }
}

// Copies large blocks with a few threads side by side. The first touch of a fresh section's
// pages costs several times the copy itself (under Wine a section is a file: each page is
// allocated in it on that touch), and those faults go faster side by side; past four
// threads they no longer do. The helpers are started before any plug-in is loaded: a
// thread started later would run every loaded plug-in's DllMain first, plug-in code
// outside any call the run can see. They live as long as the host, which is only ever
// ended with TerminateProcess.
class CopyCrew {
 public:
  // Starts up to three helpers, fewer on a machine with fewer processors or when one
  // cannot be had; without any, Copy copies on the calling thread.
  void Start() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    DWORD wanted = system.dwNumberOfProcessors > 1 ? system.dwNumberOfProcessors - 1 : 0;
    if (wanted > kHelpers) wanted = kHelpers;
    while (count_ < wanted) {
      Helper& helper = helpers_[count_];
      helper.go.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      helper.done.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      if (!helper.go.Valid() || !helper.done.Valid()) break;
      helper.thread.Reset(
          CreateThread(nullptr, kHelperStackBytes, Work, &helper, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
      if (!helper.thread.Valid()) break;
      ++count_;
    }
  }

  // Copies `bytes` from `from` to `to`: a block of two kPieceBytes or more in as many
  // pieces of that size or more as there are threads for, the first on this thread and one
  // on each helper; a smaller block on this thread alone.
  void Copy(BYTE* to, const BYTE* from, size_t bytes) {
    size_t wanted = bytes / kPieceBytes;
    if (wanted > count_ + 1) wanted = count_ + 1;
    if (wanted < 2) {
      std::memcpy(to, from, bytes);
      return;
    }
    CopyPiece pieces[kHelpers + 1];
    size_t made = CutIntoPieces(bytes, wanted, pieces);
    for (size_t i = 1; i < made; ++i) {
      Helper& helper = helpers_[i - 1];
      helper.to = to + pieces[i].offset;
      helper.from = from + pieces[i].offset;
      helper.bytes = pieces[i].bytes;
      SetEvent(helper.go.Get());
    }
    std::memcpy(to, from, pieces[0].bytes);
    for (size_t i = 1; i < made; ++i) WaitForSingleObject(helpers_[i - 1].done.Get(), INFINITE);
  }

 private:
  static const DWORD kHelpers = 3;
  static const size_t kPieceBytes = size_t{16} << 20;
  static const SIZE_T kHelperStackBytes = 64 * 1024;

  struct Helper {
    UniqueHandle go;
    UniqueHandle done;
    UniqueHandle thread;
    BYTE* to = nullptr;
    const BYTE* from = nullptr;
    size_t bytes = 0;
  };

  static DWORD WINAPI Work(void* context) {
    auto* helper = static_cast<Helper*>(context);
    for (;;) {
      WaitForSingleObject(helper->go.Get(), INFINITE);
      std::memcpy(helper->to, helper->from, helper->bytes);
      SetEvent(helper->done.Get());
    }
  }

  Helper helpers_[kHelpers];
  DWORD count_ = 0;
};

CopyCrew g_copyCrew;

// What the call hook knows between calls.
struct CallState {
  HostControl* control;
  int previousPlugin;  // of the call before, within this request (-1: none)
  bool validateHeap;   // after the call under way
};

void MarkSign(HostControl* control) { InterlockedIncrement(reinterpret_cast<volatile LONG*>(&control->lastSign)); }

// Told before and after every call into a plug-in. Not every heap notices damage by
// itself: after a plug-in's second call in a row (GetPicture after its IsSupported) the
// heap is walked, and a plug-in that damaged it and returned ends the process while it is
// still being called. Walking it after every call would cost more than the rest of the
// host's work for a small file.
void OnPluginCall(void* context, int pluginIndex, const wchar_t*) {
  auto* state = static_cast<CallState*>(context);
  HostControl* control = state->control;
  if (pluginIndex >= 0) {
    state->validateHeap = pluginIndex == state->previousPlugin;
    state->previousPlugin = pluginIndex;
    InterlockedExchange(&control->callPlugin, pluginIndex);
    MarkSign(control);
    InterlockedExchange(&control->callActive, 1);
    return;
  }
  if (state->validateHeap && !HeapValidate(GetProcessHeap(), 0, nullptr)) {
    TerminateProcess(GetCurrentProcess(), kHostHeapCorruptExit);
  }
  InterlockedExchange(&control->callActive, 0);
}

// A plug-in's progress calls are its sign of life; the answer asks it to stop once the
// run is stopping.
int WINAPI OnProgress(int, int, LONG_PTR) {
  if (!g_control) return 0;
  MarkSign(g_control);
  if (InterlockedCompareExchange(&g_control->stop, 0, 0) == 0) return 0;
  InterlockedIncrement(&g_control->stopAnswers);
  return 1;
}

// The doorbells and the run, as the run handed them over.
struct Wire {
  HostControl* control;
  HANDLE request;
  HANDLE reply;
  HANDLE run;
  LONG requestsSeen;
};

// Waits for the run's next request. False when the run is gone.
bool AwaitRequest(Wire* wire) {
  return AwaitDoorbell(&wire->control->requestBell, &wire->requestsSeen, wire->request, wire->run, INFINITE,
                       kRequestSpinMicroseconds) == HostWait::Rung;
}

void Reply(Wire* wire) { RingDoorbell(&wire->control->replyBell, wire->reply); }

// Hands a decoded picture over: asks the run for room, copies both blocks into it, and
// the metadata block (null: none) behind them when the room holds it, lets go of the view
// and frees the blocks. The plug-in that made them is named as being called meanwhile:
// damaged blocks are its doing. A picture whose header does not fit (over the cap, or past
// its own block) is refused, and the reply names its plug-in. A metadata block over its
// cap is dropped; its bytes are copied as they are, the run checks them. False when the
// run is gone.
bool HandBack(HLOCAL header, HLOCAL pixels, HLOCAL metadata, int decoder, Wire* wire, CallState* calls) {
  HostControl* control = wire->control;
  OnPluginCall(calls, decoder, nullptr);
  SIZE_T headerBlock = LocalSize(header);
  SIZE_T pixelBytes = LocalSize(pixels);
  SIZE_T metadataBytes = metadata ? LocalSize(metadata) : 0;
  if (metadataBytes > metadata_block::kMaxBlockBytes) metadataBytes = 0;
  uint64_t headerBytes = 0;
  {
    LocalBlockLock headerData(header);
    if (const auto* info = static_cast<const BITMAPINFOHEADER*>(headerData.Data())) {
      headerBytes = static_cast<uint64_t>(info->biSize) + DibTableBytes(*info);
    }
  }
  bool fits = headerBytes >= sizeof(BITMAPINFOHEADER) && headerBytes <= headerBlock &&
              headerBytes <= kHostMaxHeaderBytes && pixelBytes > 0 && pixelBytes <= 0xFFFFFFF0u;
  control->result = static_cast<LONG>(HostReply::Failed);
  control->reason = static_cast<LONG>(DecodeFailure::NotSupported);
  if (!fits) control->refused = decoder;
  bool runThere = true;
  if (fits) {
    control->headerBytes = static_cast<DWORD>(headerBytes);
    control->pixelBytes = static_cast<DWORD>(pixelBytes);
    control->metadataBytes = static_cast<DWORD>(metadataBytes);
    control->result = static_cast<LONG>(HostReply::NeedRoom);
    OnPluginCall(calls, -1, nullptr);
    Reply(wire);
    runThere = AwaitRequest(wire);
    OnPluginCall(calls, decoder, nullptr);
    control->result = static_cast<LONG>(HostReply::Failed);
    control->reason = control->roomFailure;
    HANDLE room = ULongToHandle(control->roomHandle);
    DWORD offset = HostPixelOffset(static_cast<DWORD>(headerBytes));
    uint64_t metadataOffset = HostMetadataOffset(static_cast<DWORD>(headerBytes), static_cast<DWORD>(pixelBytes));
    // The run leaves the metadata out when the picture and it would not fit one section.
    bool withMetadata = metadataBytes > 0 && control->roomBytes >= metadataOffset &&
                        control->roomBytes - metadataOffset >= metadataBytes;
    SIZE_T viewBytes = withMetadata ? static_cast<SIZE_T>(metadataOffset + metadataBytes) : offset + pixelBytes;
    control->metadataBytes = 0;
    if (runThere && control->request == static_cast<LONG>(HostRequest::Room) && room &&
        control->roomBytes >= offset && control->roomBytes - offset >= pixelBytes) {
      void* view = MapViewOfFile(room, FILE_MAP_WRITE, 0, 0, viewBytes);
      LocalBlockLock headerData(header);
      LocalBlockLock pixelData(pixels);
      LocalBlockLock metadataData(withMetadata ? metadata : nullptr);
      if (view && headerData.Data() && pixelData.Data()) {
        std::memcpy(view, headerData.Data(), static_cast<size_t>(headerBytes));
        g_copyCrew.Copy(static_cast<BYTE*>(view) + offset, static_cast<const BYTE*>(pixelData.Data()), pixelBytes);
        if (metadataData.Data()) {
          std::memcpy(static_cast<BYTE*>(view) + metadataOffset, metadataData.Data(), metadataBytes);
          control->metadataBytes = static_cast<DWORD>(metadataBytes);
        }
        control->result = static_cast<LONG>(HostReply::Picture);
        control->decoder = decoder;
      } else {
        control->reason = static_cast<LONG>(DecodeFailure::OutOfMemory);
      }
      // The run reads the picture once this view is gone; the handle is the run's to close.
      if (view) UnmapViewOfFile(view);
    }
  }
  LocalFree(header);
  LocalFree(pixels);
  if (metadata) LocalFree(metadata);
  OnPluginCall(calls, -1, nullptr);
  return runThere;
}

// Serves one Decode request. A picture refused for its header ends the request: the run
// offers the image to the plug-ins after the one named. False when the run is gone.
bool Decode(PluginSet* plugins, CallState* calls, Wire* wire) {
  HostControl* control = wire->control;
  HostPlugin* entries = HostPlugins(control);
  DWORD count = control->pluginCount;
  DWORD first = control->first < count ? control->first : count;
  DWORD end = control->count < count - first ? first + control->count : count;
  for (DWORD i = 0; i < count; ++i) {
    if (entries[i].skip) plugins->SkipPluginAt(i);
  }
  control->path[MAX_PATH - 1] = L'\0';
  std::wstring path = control->path;
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
  HLOCAL metadata = nullptr;
  DecodeFailure reason = DecodeFailure::None;
  size_t decoder = 0;
  calls->previousPlugin = -1;
  control->refused = -1;
  int result = plugins->DecodeWith(first, end, path.c_str(), &header, &pixels, OnProgress, HostUserValue(*control),
                                   &reason, &decoder, &metadata);
  if (!result) {
    control->result = static_cast<LONG>(HostReply::Failed);
    control->reason = static_cast<LONG>(reason);
    return true;
  }
  return HandBack(header, pixels, metadata, static_cast<int>(decoder), wire, calls);
}

// Serves one Filters request: the filters of one plug-in, joined by ";" as far as they fit
// the block. A plug-in that cannot be used declares none.
void ListFilters(PluginSet* plugins, CallState* calls, HostControl* control) {
  HostPlugin* entries = HostPlugins(control);
  DWORD count = control->pluginCount;
  DWORD index = control->first;
  control->filterChars = 0;
  control->filters[0] = L'\0';
  control->result = static_cast<LONG>(HostReply::Filters);
  if (index >= count) {
    control->result = static_cast<LONG>(HostReply::Failed);
    control->reason = static_cast<LONG>(DecodeFailure::BadArgument);
    return;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (entries[i].skip) plugins->SkipPluginAt(i);
  }
  calls->previousPlugin = -1;
  std::vector<std::string> texts;
  plugins->ListFilters(index, kHostMaxFilters, kHostFilterTextBytes, &texts);
  std::wstring joined;
  for (const std::string& text : texts) {
    std::wstring filter = WideFromAnsi(text);
    size_t length = joined.size() + (joined.empty() ? 0 : 1) + filter.size();
    if (length >= kHostFilterChars) break;
    if (!joined.empty()) joined += L';';
    joined += filter;
  }
  CopyMemory(control->filters, joined.c_str(), (joined.size() + 1) * sizeof(WCHAR));
  control->filterChars = static_cast<DWORD>(joined.size());
}

// Ends the process at once. The plug-ins are never unloaded, so that none can hold the
// end up (a plug-in waiting in DllMain for a thread of its own would wait for ever).
void EndNow(UINT code) { TerminateProcess(GetCurrentProcess(), code); }

// Serves requests until the run is gone.
int Serve(HANDLE controlSection) {
  UniqueView head(MapViewOfFile(controlSection, FILE_MAP_READ, 0, 0, sizeof(HostControl)));
  if (!head.Valid()) return 3;
  const auto* told = static_cast<const HostControl*>(head.Get());
  if (told->version != kHostWireVersion || told->pluginCount > 0x10000) return 3;
  DWORD count = told->pluginCount;
  UniqueView view(MapViewOfFile(controlSection, FILE_MAP_WRITE, 0, 0, HostControlBytes(count)));
  if (!view.Valid()) return 3;
  auto* control = static_cast<HostControl*>(view.Get());
  Wire wire = {control, ULongToHandle(control->requestEvent), ULongToHandle(control->replyEvent),
               ULongToHandle(control->runProcess), 0};

  control->pluginFolder[MAX_PATH - 1] = L'\0';
  g_copyCrew.Start();  // before any plug-in is loaded
  PrepareForPlugins(control->pluginFolder);
  std::vector<std::wstring> paths;
  HostPlugin* entries = HostPlugins(control);
  for (DWORD i = 0; i < count; ++i) {
    entries[i].path[MAX_PATH - 1] = L'\0';
    paths.push_back(entries[i].path);
  }
  PluginSet plugins(paths);
  for (DWORD i = 0; i < count; ++i) {
    if (paths[i].empty()) plugins.SkipPluginAt(i);
  }
  g_control = control;
  CallState callState = {control, -1, false};
  plugins.SetCallHook(OnPluginCall, &callState);
  plugins.WatchStop(&control->stop);
  Reply(&wire);

  for (;;) {
    if (!AwaitRequest(&wire)) EndNow(0);
    MarkSign(control);
    if (control->request == static_cast<LONG>(HostRequest::Decode)) {
      if (!Decode(&plugins, &callState, &wire)) EndNow(0);
    } else if (control->request == static_cast<LONG>(HostRequest::Filters)) {
      ListFilters(&plugins, &callState, control);
    } else {
      control->result = static_cast<LONG>(HostReply::Failed);
      control->reason = static_cast<LONG>(DecodeFailure::BadArgument);
    }
    Reply(&wire);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  unsigned long value = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || value == 0) return 2;
  return Serve(ULongToHandle(value));
}
