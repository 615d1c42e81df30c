// The plug-ins that take their host down or never come back while telling their file
// filters, one build of this file each (AT_FILTERS picks the way). Each answers
// GetPluginInfo 0 and 1 as every test plug-in does and logs "GetPluginInfo <n>" for the
// numbers from 2 on, then:
//   crash_at_filters.spi   writes through a null pointer;
//   hang_at_filters.spi    waits forever.
// Everything else it refuses.
#include "test_plugin.h"

#define CRASH 1
#define HANG 2

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  if (infoNumber < 2) return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "bad filters");
  LogLine("GetPluginInfo %d", infoNumber);
#if AT_FILTERS == CRASH
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  nowhere = reinterpret_cast<int*>(0xFFFFFFF0u);
  *nowhere = 1;
#elif AT_FILTERS == HANG
  for (;;) Sleep(INFINITE);
#else
#error "AT_FILTERS names no way to misbehave"
#endif
  return 0;
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 0; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) { return 2; }
