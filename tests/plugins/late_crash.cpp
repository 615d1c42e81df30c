// late_crash.spi: crashes on one image only after its copies in other hosts have decoded
// others. It accepts the test images; GetPicture of an image 1 pixel wide waits until the
// log (PELMORA_LATE_LOG) holds PELMORA_LATE_CRASH_AFTER "late decoded" lines, for at most
// five seconds times PELMORA_TIME_SCALE, and then calls ExitProcess(3). Any other image
// it decodes as good.spi does, with every colour byte inverted (so that its pictures can
// be told apart), and logs "late decoded".
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_plugin.h"

static double TimeScale() {
  char text[32];
  DWORD length = GetEnvironmentVariableA("PELMORA_TIME_SCALE", text, sizeof(text));
  double scale = length > 0 && length < sizeof(text) ? std::atof(text) : 1.0;
  return scale >= 1.0 ? scale : 1.0;
}

static int LoggedDecodes() {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("PELMORA_LATE_LOG", path, sizeof(path));
  if (length == 0 || length >= sizeof(path)) return 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::vector<char> content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) content.insert(content.end(), chunk, chunk + got);
  CloseHandle(file);
  content.push_back('\0');
  int count = 0;
  for (const char* at = content.data(); (at = std::strstr(at, "late decoded")) != nullptr; ++at) ++count;
  return count;
}

// Appends the line with the log open for every other copy too: copies in several hosts
// decode at once.
static void LogDecoded() {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("PELMORA_LATE_LOG", path, sizeof(path));
  if (length == 0 || length >= sizeof(path)) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  static const char kLine[] = "late decoded\n";
  DWORD written = 0;
  WriteFile(file, kLine, sizeof(kLine) - 1, &written, nullptr);
  CloseHandle(file);
}

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "late crash");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC, LONG_PTR userValue) {
  const BYTE* data = reinterpret_cast<const BYTE*>(buffer);
  if ((flag & 7) != 1 || length < 9) return -1;
  if (data[7] == 1) {
    char text[16];
    DWORD got = GetEnvironmentVariableA("PELMORA_LATE_CRASH_AFTER", text, sizeof(text));
    int wanted = got > 0 && got < sizeof(text) ? std::atoi(text) : 0;
    DWORD bound = static_cast<DWORD>(5000 * TimeScale());
    DWORD started = GetTickCount();
    while (LoggedDecodes() < wanted && GetTickCount() - started < bound) Sleep(10);
    ExitProcess(3);
  }
  int result = DecodeTestImage(data, length, info, bits, nullptr, userValue);
  if (result != 0) return result;
  BYTE* pixels = static_cast<BYTE*>(LocalLock(*bits));
  SIZE_T bytes = LocalSize(*bits);
  for (SIZE_T i = 0; i < bytes; ++i) pixels[i] = static_cast<BYTE>(~pixels[i]);
  LocalUnlock(*bits);
  LogDecoded();
  return 0;
}
