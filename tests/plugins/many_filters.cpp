// many_filters.spi: declares more filters than a host reads, each longer than the last
// would need: filter 0 (GetPluginInfo 2) is "*.m0;*.画像" in the ANSI code page, filter 1
// a text of 300 bytes that no buffer of the host holds, and filter n from 2 on
// "*.m<n>;*.<n x 40>" for ever. It refuses every file.
#include <cstdio>
#include <cstring>
#include <string>

#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  if (infoNumber < 2) return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "many filters");
  if (!buffer || bufferLength <= 0) return 0;
  int n = (infoNumber - 2) / 2;
  std::string text;
  if (infoNumber % 2 == 1) {
    text = "Filter " + std::to_string(n);
  } else if (n == 0) {
    text = "*.m0;*.\x89\xe6\x91\x9c";  // 画像 in code page 932
  } else if (n == 1) {
    text = "*." + std::string(298, 'y');
  } else {
    text = "*.m" + std::to_string(n) + ";*." + std::string(40, static_cast<char>('a' + n % 26));
  }
  // As plug-ins do it: as much as fits, the NUL only when there is room.
  int length = static_cast<int>(text.size());
  int copied = length < bufferLength ? length + 1 : bufferLength;
  std::memcpy(buffer, text.c_str(), static_cast<size_t>(copied));
  return length;
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) { return 0; }

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) { return 2; }
