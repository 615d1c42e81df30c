// getpicture_fails.spi: accepts every file, and GetPicture answers 3 (broken data) with
// the handles left alone; with PELMORA_FAIL_OUT_OF_MEMORY "1" it answers 4 (out of memory),
// with PELMORA_FAIL_ANSWER a number, that number.
#include <cstdlib>

#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "always fails");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
  if (EnvironmentIs("PELMORA_FAIL_OUT_OF_MEMORY", "1")) return 4;
  char answer[16] = {};
  DWORD length = GetEnvironmentVariableA("PELMORA_FAIL_ANSWER", answer, sizeof(answer));
  return length > 0 && length < sizeof(answer) ? std::atoi(answer) : 3;
}
