// The wire between the run and its plug-in host process (pelmora-host.exe), included by
// both sides. Everything crosses through named objects of one base name, which the run
// passes as the host's only argument:
//   <base>             the control section: one HostControl
//   <base>-request     auto-reset event of the request doorbell (the run rings it when it
//                      has put a request into the control block)
//   <base>-reply       auto-reset event of the reply doorbell (the host rings it once it is
//                      ready, and when it has put the reply to a request into the block)
//   <base>-picture-<n> the n-th picture section (from 1) of the host's making: a picture's
//                      header block at offset 0, its pixel block at
//                      HostPixelOffset(headerBytes). Both sides keep a section mapped and
//                      use it again for later pictures, until the run drops it. The host
//                      writes only into a new section or the one the run offers.
// The run is the only writer of the request fields and the host the only writer of the
// rest. A host that dies or hangs is ended by the run; the call fields then tell whom to
// blame.
#pragma once

#include <windows.h>

#include <cwchar>

const DWORD kHostWireVersion = 3;
const DWORD kHostMaxDrops = 16;

enum class HostRequest : LONG {
  None = 0,
  Decode = 1,  // decode `path` with the plug-ins; reply with a picture or a failure
  Skip = 2,    // never offer anything to the plug-in `path` again
  Quit = 3,    // end the host (no reply)
};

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

struct HostControl {
  // Set by the run before it starts the host.
  DWORD version;
  DWORD runProcessId;  // the host ends itself when the run is gone
  WCHAR pluginFolder[MAX_PATH];

  HostDoorbell requestBell;  // rung by the run
  HostDoorbell replyBell;    // rung by the host

  // The request.
  LONG request;  // a HostRequest
  WCHAR path[MAX_PATH];  // the image (Decode) or the plug-in (Skip)
  LONG userValue;
  DWORD reuseSerial;  // a section the run holds no picture in (0: none) for the next one
  DWORD dropCount;    // sections the run has let go of: the host closes them too
  DWORD dropSerials[kHostMaxDrops];
  // Non-zero once the user has stopped the run: the plug-in's progress calls are answered
  // with it, so that a plug-in that asks stops its decode. The run may set it during a call.
  volatile LONG stop;

  // Set by the host while it works. `callActive` is 1 while a plug-in call is under way,
  // and `callPlugin` then names the plug-in. `lastSign` is the GetTickCount of the latest
  // sign of life: a request taken up, a call into a plug-in, a progress call from one.
  volatile LONG callActive;
  WCHAR callPlugin[MAX_PATH];
  volatile DWORD lastSign;

  // The reply to a Decode request.
  LONG result;  // 1: a picture in section `pictureSerial`; 0: `reason` says why not
  LONG reason;  // a DecodeFailure
  DWORD pictureSerial;
  DWORD pictureBytes;     // bytes of that section
  DWORD headerBytes;      // LocalSize of the plug-in's header block
  DWORD pixelBytes;       // LocalSize of its pixel block
  WCHAR decoder[MAX_PATH];  // the plug-in that decoded the picture (full path)
};

// Copies a text into one of the block's MAX_PATH fields, cut to fit, always ended.
inline void CopyBounded(WCHAR* destination, const WCHAR* source) {
  size_t length = wcsnlen(source, MAX_PATH - 1);
  CopyMemory(destination, source, length * sizeof(WCHAR));
  destination[length] = L'\0';
}

// Where the pixel block starts in a picture section.
inline DWORD HostPixelOffset(DWORD headerBytes) { return (headerBytes + 15) & ~15u; }

// The exit code of a host that found the process heap damaged after a plug-in call
// (STATUS_HEAP_CORRUPTION, as Windows ends such a process).
const UINT kHostHeapCorruptExit = 0xC0000374;
