// clrused_past_block.spi: accepts every file, and GetPicture answers 0 with a 2x2 8-bit
// picture whose biClrUsed (0x40000000) lies far beyond its 256-entry header block.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "colour table past the block");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  BITMAPINFOHEADER header = MakeInfoHeader(2, 2, 8);
  header.biClrUsed = 0x40000000;
  *info = HeaderBlock(header, sizeof(header) + 256 * sizeof(RGBQUAD));
  *bits = ZeroBlock(8);
  LogLine("GetPicture header=%p pixels=%p", *info, *bits);
  return 0;
}
