// refuses.spi: reports "00IN" and refuses every file; logs each call it gets.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "refuses everything");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) {
  LogLine("IsSupported");
  return 0;
}

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
  return 2;
}
