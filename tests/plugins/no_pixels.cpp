// no_pixels.spi: accepts every file, and GetPicture answers 0 with a valid 2x2 24-bit
// header block but no pixel block. Logs the header handle so that a test can see the
// host freed it.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "header only");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL*, FARPROC, LONG_PTR) {
  *info = HeaderBlock(MakeInfoHeader(2, 2, 24), sizeof(BITMAPINFOHEADER));
  LogLine("GetPicture header=%p", *info);
  return 0;
}
