// good.spi: decodes the test image format ("TESTIMG", width, height, RGB triples; see
// test_plugin.h) from memory into a bottom-up 24-bit DIB and refuses everything else.
// It calls the progress callback before and after the rows and logs each GetPicture
// with its user value. For any test that needs one plug-in that works.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "good test plug-in");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR userValue) {
  LogLine("GetPicture flag=%u user=%lld", flag, static_cast<long long>(userValue));
  if ((flag & 7) != 1) return -1;
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits,
                         reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress)),
                         userValue);
}
