// The wire between the run and its plug-in host process (pelmora-host.exe), included by
// both sides. The run makes every object of it, unnamed, so that no other process can
// open one or make it first; the host is handed them as handles:
//   the control section   one HostControl, followed by the run's list of plug-ins
//                         (HostPlugin[pluginCount]). Its handle is the one handle the host
//                         inherits, and its value the host's only argument.
//   two auto-reset events the doorbells: the run rings `requestEvent` when it has put a
//                         request into the block, the host rings `replyEvent` once it is
//                         ready and when it has put a reply into the block.
//   the run's process     (SYNCHRONIZE only): the host ends itself when the run is gone.
//   a picture section     made by the run, committed, for one picture the host has
//                         decoded: the host asks for room (HostReply::NeedRoom), the run
//                         answers with a handle to a section of `roomBytes`; the host
//                         copies the header to offset 0, the pixels to
//                         HostPixelOffset(headerBytes) and the plug-in's metadata block,
//                         when it has one and the room holds it, to HostMetadataOffset,
//                         unmaps its view and replies. It never closes that handle: the
//                         run closes it in the host after the reply.
// Besides decoding, the run may ask for the file filters one plug-in declares
// (HostRequest::Filters); the host writes them into the block itself.
// Event, process and section handles are duplicated by the run into the host; their
// values in the block are the host's. The run writes the request fields and the plug-ins'
// skip flags; the host writes the rest. Every byte of the block can be written by plug-in
// code in the host, so the run takes nothing from it that it does not check against what
// it made itself: sizes against the room it gave, plug-in numbers against its own list, a
// reply against the request it sent.
// One wire serves both hosts: pelmora-host.exe (32-bit, "*.spi" plug-ins) and
// pelmora-host64.exe (64-bit, "*.sph"), started by a program of either width. Every field
// is therefore of a fixed width (handle values are 32 bits on both: Windows keeps them so
// across widths), and the layout is asserted below, the same numbers in both builds.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

const DWORD kHostWireVersion = 8;

enum class HostRequest : LONG {
  None = 0,
  Decode = 1,   // offer `path` to the plug-ins [first, first + count) of the list in turn
  Room = 2,     // the answer to NeedRoom: `roomHandle` (0: no room, `roomFailure` says why)
  Filters = 3,  // the file filters of plug-in `first` of the list (GetPluginInfo 2, 4, ...)
};

enum class HostReply : LONG {
  Failed = 0,    // no picture: `reason` (a DecodeFailure) says why, and `refused` names
                 // the plug-in whose picture the host refused, if one did
  Picture = 1,   // the picture is in the room given; `decoder` is the plug-in that gave it
  NeedRoom = 2,  // a plug-in decoded a picture of `headerBytes` and `pixelBytes`, and
                 // handed over a metadata block of `metadataBytes` (0: none)
  Filters = 3,   // the plug-in's filters are the first `filterChars` units of `filters`
};

// The host copies this much of a picture's header block at most: BITMAPINFOHEADER or a
// later kind, masks and colour table. A plug-in whose header needs more has its picture
// refused, as one whose header needs more than its block holds: the host names it, and the
// run offers the image to the plug-ins after it.
const DWORD kHostMaxHeaderBytes = 8192;

// A plug-in's filter texts ("*.jpg;*.jpeg"), joined by ";" in the order it gives them: at
// most this many UTF-16 units with the terminator. A filter that does not fit is left out
// whole, as are the ones after it.
const DWORD kHostFilterChars = 2048;
// The host asks a plug-in for this many filters at most (GetPluginInfo 2, 4, ... 128),
// and reads at most this many bytes of each; a longer one is left out.
const int kHostMaxFilters = 64;
const int kHostFilterTextBytes = 256;

// A signal from one process to the other without a system call while the receiver is
// still looking out for it: the sender raises `count`, and sets the event only when the
// receiver has gone to sleep on it (`sleeping`). Both sides use interlocked operations,
// so that either the receiver sees the new count or the sender sees it asleep.
struct HostDoorbell {
  volatile LONG count;
  volatile LONG sleeping;
};

inline void RingDoorbell(HostDoorbell* bell, HANDLE event) {
  InterlockedIncrement(&bell->count);
  if (InterlockedCompareExchange(&bell->sleeping, 0, 0) != 0) SetEvent(event);
}

enum class HostWait { Rung, Other, Timeout };

// Waits until `bell` is rung past `seen` (HostWait::Rung, `*seen` updated), `other` is
// signalled, or `milliseconds` pass. It first looks out for up to `spinMicroseconds`,
// giving the processor away between looks, then sleeps on `event`.
inline HostWait AwaitDoorbell(HostDoorbell* bell, LONG* seen, HANDLE event, HANDLE other,
                              DWORD milliseconds, DWORD spinMicroseconds) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  LONGLONG spinTicks = frequency.QuadPart * spinMicroseconds / 1000000;
  for (;;) {
    LONG count = InterlockedCompareExchange(&bell->count, 0, 0);
    if (count != *seen) {
      *seen = count;
      return HostWait::Rung;
    }
    QueryPerformanceCounter(&now);
    if (now.QuadPart - start.QuadPart >= spinTicks) break;
    SwitchToThread();
  }
  DWORD started = GetTickCount();
  for (;;) {
    InterlockedExchange(&bell->sleeping, 1);
    LONG count = InterlockedCompareExchange(&bell->count, 0, 0);
    DWORD waited = GetTickCount() - started;
    DWORD result = WAIT_OBJECT_0;
    if (count == *seen) {
      HANDLE waits[2] = {event, other};
      result = waited >= milliseconds ? WAIT_TIMEOUT
                                      : WaitForMultipleObjects(other ? 2 : 1, waits, FALSE, milliseconds - waited);
    }
    InterlockedExchange(&bell->sleeping, 0);
    count = InterlockedCompareExchange(&bell->count, 0, 0);
    if (count != *seen) {
      *seen = count;
      return HostWait::Rung;
    }
    // An event set for a ring already seen: sleep again.
    if (result == WAIT_OBJECT_0) continue;
    return result == WAIT_TIMEOUT ? HostWait::Timeout : HostWait::Other;
  }
}

// One plug-in of the run's list.
struct HostPlugin {
  WCHAR path[MAX_PATH];  // full path
  volatile LONG skip;    // set by the run: offered nothing
};

struct HostControl {
  // Set by the run before the host runs.
  DWORD version;
  DWORD pluginCount;
  DWORD requestEvent;  // handle values in the host
  DWORD replyEvent;
  DWORD runProcess;
  WCHAR pluginFolder[MAX_PATH];  // full path, ending in a backslash

  HostDoorbell requestBell;  // rung by the run
  HostDoorbell replyBell;    // rung by the host

  // The request.
  LONG request;  // a HostRequest
  WCHAR path[MAX_PATH];
  DWORD userValueLow;  // the plug-ins' progress user value, 64 bits in two halves
  DWORD userValueHigh;
  DWORD first;  // the plug-ins to offer the image to
  DWORD count;
  DWORD roomHandle;   // Room: a section of `roomBytes` (a handle value in the host)
  DWORD roomBytes;
  LONG roomFailure;   // Room without a section: a DecodeFailure
  // Non-zero once the run is stopping: the plug-ins' progress calls are answered with it,
  // and no plug-in is offered the image after that. The run may set it during a call.
  volatile LONG stop;

  // Set by the host while it works. `callActive` is 1 while a plug-in call is under way,
  // and `callPlugin` then numbers the plug-in. `lastSign` changes with every sign of
  // life: a request taken up, a call into a plug-in, a progress call from one.
  // `stopAnswers` counts the progress calls answered with "stop".
  volatile LONG callActive;
  volatile LONG callPlugin;
  volatile DWORD lastSign;
  volatile LONG stopAnswers;

  // The reply.
  LONG result;  // a HostReply
  LONG reason;  // Failed: a DecodeFailure
  DWORD headerBytes;  // NeedRoom and Picture: bytes of the header copied
  DWORD pixelBytes;   // and of the pixel block
  LONG decoder;       // Picture: the plug-in that gave it
  LONG refused;       // Failed: the plug-in whose picture the host refused (-1: none)
  DWORD metadataBytes;  // NeedRoom: the metadata block's bytes; Picture: those copied (0 or all)
  DWORD filterChars;  // Filters: the units of `filters` that hold them, without a terminator
  WCHAR filters[kHostFilterChars];
};

// The layout both widths agree on.
static_assert(sizeof(HostDoorbell) == 8, "the wire's layout differs between builds");
static_assert(sizeof(HostPlugin) == 524, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, pluginFolder) == 20, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, request) == 556, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, userValueLow) == 1080, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, callActive) == 1112, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, refused) == 1148, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, metadataBytes) == 1152, "the wire's layout differs between builds");
static_assert(offsetof(HostControl, filters) == 1160, "the wire's layout differs between builds");
static_assert(sizeof(HostControl) == 1160 + 2 * kHostFilterChars, "the wire's layout differs between builds");

inline LONG_PTR HostUserValue(const HostControl& control) {
  return static_cast<LONG_PTR>((static_cast<ULONG64>(control.userValueHigh) << 32) | control.userValueLow);
}

inline void SetHostUserValue(HostControl* control, LONG_PTR value) {
  ULONG64 bits = static_cast<ULONG64>(static_cast<LONG64>(value));
  control->userValueLow = static_cast<DWORD>(bits);
  control->userValueHigh = static_cast<DWORD>(bits >> 32);
}

// The control section's bytes for `plugins` plug-ins.
inline SIZE_T HostControlBytes(DWORD plugins) { return sizeof(HostControl) + sizeof(HostPlugin) * plugins; }

inline HostPlugin* HostPlugins(HostControl* control) { return reinterpret_cast<HostPlugin*>(control + 1); }

// Copies a text into one of the block's MAX_PATH fields, cut to fit, always ended.
inline void CopyBounded(WCHAR* destination, const WCHAR* source) {
  size_t length = wcsnlen(source, MAX_PATH - 1);
  CopyMemory(destination, source, length * sizeof(WCHAR));
  destination[length] = L'\0';
}

// Where the pixel block starts in a picture section.
inline DWORD HostPixelOffset(DWORD headerBytes) { return (headerBytes + 15) & ~15u; }

// Where the metadata block starts in a picture section: after the pixels, on 16 bytes.
inline uint64_t HostMetadataOffset(DWORD headerBytes, DWORD pixelBytes) {
  return (static_cast<uint64_t>(HostPixelOffset(headerBytes)) + pixelBytes + 15) & ~uint64_t{15};
}

// The exit code of a host that found the process heap damaged after a plug-in call
// (STATUS_HEAP_CORRUPTION, as Windows ends such a process).
const UINT kHostHeapCorruptExit = 0xC0000374;
