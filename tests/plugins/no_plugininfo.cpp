// no_plugininfo.spi: exports IsSupported and GetPicture (both log and would decode test
// images) but no GetPluginInfo. A host must not call either.
#include "test_plugin.h"

int WINAPI IsSupported(LPCSTR, DWORD_PTR) {
  LogLine("IsSupported");
  return 1;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
}
