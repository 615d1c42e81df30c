// needs_helper.spi: good.spi that imports pelmora_test_helper.dll, which must be found in
// the plug-in's own folder; IsSupported also asks the helper.
#include "test_plugin.h"

extern "C" __declspec(dllimport) int TestHelperAnswer(void);

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "needs its helper DLL");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return TestHelperAnswer() && IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
}
