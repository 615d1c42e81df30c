// getpicture_fails.spi: accepts every file, and GetPicture answers 3 (broken data) with
// the handles left alone; with PELMORA_FAIL_OUT_OF_MEMORY "1" it answers 4 (out of memory).
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "always fails");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
  return EnvironmentIs("PELMORA_FAIL_OUT_OF_MEMORY", "1") ? 4 : 3;
}
