// fails_after_fill.spi: accepts every file, and GetPicture fills both handles with a
// valid 2x2 24-bit picture, then answers 3 (broken data). The blocks stay the plug-in's:
// the host may neither use nor free them. Logs both handles.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "fails after filling");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  *info = HeaderBlock(MakeInfoHeader(2, 2, 24), sizeof(BITMAPINFOHEADER));
  *bits = ZeroBlock(16);
  LogLine("GetPicture header=%p pixels=%p", *info, *bits);
  return 3;
}
