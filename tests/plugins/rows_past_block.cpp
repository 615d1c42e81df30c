// rows_past_block.spi: accepts every file, and GetPicture answers 0 with a 100x100
// 24-bit header whose rows (30000 bytes) do not fit the 16-byte pixel block.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "rows past the block");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  *info = HeaderBlock(MakeInfoHeader(100, 100, 24), sizeof(BITMAPINFOHEADER));
  *bits = ZeroBlock(16);
  LogLine("GetPicture header=%p pixels=%p", *info, *bits);
  return 0;
}
