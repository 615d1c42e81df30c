// header_over_cap.spi: accepts every file, and GetPicture answers 0 with a valid 2x2
// 24-bit picture whose colour table of biClrUsed = 2100 entries, all in its block, makes a
// header of 8440 bytes: more than the host copies of any picture's header.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "header over the cap");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  const DWORD kColours = 2100;
  BITMAPINFOHEADER header = MakeInfoHeader(2, 2, 24);
  header.biClrUsed = kColours;
  *info = HeaderBlock(header, sizeof(header) + kColours * sizeof(RGBQUAD));
  *bits = ZeroBlock(2 * 8);  // two rows of 6 bytes, each padded to 8
  LogLine("GetPicture header=%p pixels=%p", *info, *bits);
  return 0;
}
