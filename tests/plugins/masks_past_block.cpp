// masks_past_block.spi: accepts every file, and GetPicture answers 0 with a 2x2 16-bit
// BI_BITFIELDS picture whose 44-byte header (biSize 44) ends where its masks would begin.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "masks past the block");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  BITMAPINFOHEADER header = MakeInfoHeader(2, 2, 16, BI_BITFIELDS);
  header.biSize = 44;
  *info = HeaderBlock(header, 44);
  *bits = ZeroBlock(8);
  LogLine("GetPicture header=%p pixels=%p", *info, *bits);
  return 0;
}
