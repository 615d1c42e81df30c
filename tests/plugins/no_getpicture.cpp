// no_getpicture.spi: reports "00IN" and exports IsSupported (which accepts everything
// and logs), but no GetPicture. A host must not call IsSupported.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "lacks GetPicture");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) {
  LogLine("IsSupported");
  return 1;
}
