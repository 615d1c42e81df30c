// same_block.spi: accepts every file, and GetPicture answers 0 with one block for both
// handles: a valid 2x2 24-bit header followed by room for its rows, so that only the
// shared handle is wrong. Logs the handle so that a test can see the host freed it once.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "one block for both");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 1; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  HLOCAL block = HeaderBlock(MakeInfoHeader(2, 2, 24), sizeof(BITMAPINFOHEADER) + 16);
  *info = block;
  *bits = block;
  LogLine("GetPicture header=%p pixels=%p", block, block);
  return 0;
}
