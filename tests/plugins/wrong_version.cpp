// wrong_version.spi: reports the interface version "00AM" but would accept and decode
// test images; a host must not ask it. Logs any call of IsSupported or GetPicture.
#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00AM", "archive plug-in");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) {
  LogLine("IsSupported");
  return 1;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  LogLine("GetPicture");
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
}
