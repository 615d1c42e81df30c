// The plug-ins that take their host process down or never come back, one build of this
// file each (MISBEHAVIOUR picks the way). Each accepts the test images (see
// test_plugin.h), logs "GetPicture" and then, in GetPicture:
//   null_pointer.spi     writes through a null pointer (Wine lets a 32-bit process write to
//                        its lowest pages, so then also past the user address space);
//   stack_overflow.spi   recurses until the stack is gone;
//   exit_process.spi     calls ExitProcess(3);
//   heap_corrupt.spi     decodes the picture, tramples the process heap past a block it
//                        allocated, and returns 0 with the picture;
//   never_returns.spi    waits forever, with no progress call.
#include "test_plugin.h"

#define NULL_POINTER 1
#define STACK_OVERFLOW 2
#define EXIT_PROCESS 3
#define HEAP_CORRUPT 4
#define NEVER_RETURNS 5

#if MISBEHAVIOUR == STACK_OVERFLOW
static volatile int g_depthLimit = 0x7FFFFFFF;

static int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depthLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}
#endif

#if MISBEHAVIOUR == HEAP_CORRUPT
static void TrampleHeap() {
  HANDLE heap = GetProcessHeap();
  BYTE* block = static_cast<BYTE*>(HeapAlloc(heap, 0, 24));
  BYTE* after = static_cast<BYTE*>(HeapAlloc(heap, 0, 24));
  if (!block || !after) return;
  BYTE* volatile start = block;
  for (int i = 0; i < 256; ++i) start[i] = 0xA5;  // over the next blocks' headers
}
#endif

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "misbehaving test plug-in");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
#if MISBEHAVIOUR == NULL_POINTER
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  nowhere = reinterpret_cast<int*>(0xFFFFFFF0u);
  *nowhere = 1;
#elif MISBEHAVIOUR == STACK_OVERFLOW
  Recurse(0);
#elif MISBEHAVIOUR == EXIT_PROCESS
  ExitProcess(3);
#elif MISBEHAVIOUR == HEAP_CORRUPT
  int result = DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
  TrampleHeap();
  return result;
#elif MISBEHAVIOUR == NEVER_RETURNS
  for (;;) Sleep(INFINITE);
#else
#error "MISBEHAVIOUR names no way to misbehave"
#endif
  (void)buffer;
  (void)length;
  (void)info;
  (void)bits;
  return 2;
}
