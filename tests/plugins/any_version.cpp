// any_version.spi: reports as its interface version the first 8 bytes of the
// environment variable PELMORA_TEST_VERSION (without a NUL when it has 8 or more
// characters), then behaves like good.spi. For tables of version texts.
#include <cstring>

#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  if (infoNumber != 0) return AnswerPluginInfo(infoNumber, buffer, bufferLength, "", "any version");
  char version[64] = {};
  GetEnvironmentVariableA("PELMORA_TEST_VERSION", version, sizeof(version));
  int length = static_cast<int>(std::strlen(version));
  int copied = length < bufferLength ? length + 1 : bufferLength;
  std::memcpy(buffer, version, copied);
  return copied;
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  LogLine("IsSupported");
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
}
