// spy.spi: records what the host shows it. Each IsSupported logs
//   "IsSupported name=<path> head=<address> free=<0|1> tailzero=<0|1> bytes=<hex>"
// with the 4096 head bytes in hex, free=1 when the image file could be opened for
// writing with no sharing (nobody holds it open), and tailzero=1 when the buffer beyond
// the head, up to the file's size, is still all zero. Each GetPicture logs
//   "GetPicture buffer=<address> length=<n> flag=<f> free=<0|1> bytes=<hex>"
// with all `length` bytes. It accepts every file unless PELMORA_SPY_ACCEPT is "0".
// GetPicture decodes a 1x1 24-bit picture from the first three bytes (RGB), except that with
// PELMORA_SPY_FAIL_FIRST "1" it answers 2 when no GetPicture is in the log yet (so of two
// copies, whichever is asked first fails).
#include <cstring>
#include <string>

#include "test_plugin.h"

static const DWORD kHead = 4096;
static char g_imagePath[MAX_PATH];

static std::string Hex(const BYTE* data, DWORD length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (DWORD i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "spy");
}

int WINAPI IsSupported(LPCSTR name, DWORD_PTR data) {
  lstrcpynA(g_imagePath, name, sizeof(g_imagePath));
  const BYTE* head = reinterpret_cast<const BYTE*>(data);
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  DWORD size = 0;
  if (GetFileAttributesExA(name, GetFileExInfoStandard, &attributes)) size = attributes.nFileSizeLow;
  bool tailZero = true;
  for (DWORD i = kHead; i < size; ++i) tailZero = tailZero && head[i] == 0;
  LogLine("IsSupported name=%s head=%p free=%d tailzero=%d bytes=%s", name, head, FileIsFree(name),
          tailZero, Hex(head, kHead).c_str());
  return EnvironmentIs("PELMORA_SPY_ACCEPT", "0") ? 0 : 1;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC,
                      LONG_PTR) {
  bool first = !LogContains(" GetPicture ");
  const BYTE* data = reinterpret_cast<const BYTE*>(buffer);
  LogLine("GetPicture buffer=%p length=%lld flag=%u free=%d bytes=%s", buffer,
          static_cast<long long>(length), flag,
          FileIsFree(g_imagePath), Hex(data, length > 0 ? length : 0).c_str());
  if (first && EnvironmentIs("PELMORA_SPY_FAIL_FIRST", "1")) return 2;
  *info = HeaderBlock(MakeInfoHeader(1, 1, 24), sizeof(BITMAPINFOHEADER));
  *bits = ZeroBlock(4);
  if (!*info || !*bits) return 4;
  BYTE* pixel = static_cast<BYTE*>(LocalLock(*bits));
  for (LONG_PTR i = 0; i < 3 && i < length; ++i) pixel[2 - i] = data[i];
  LocalUnlock(*bits);
  return 0;
}
