// name_only.spi: reads images only by name, as some old plug-ins do. IsSupported accepts
// a name ending in ".tst" (whatever it is shown of the file) and logs
//   "IsSupported name=<name>"
// GetPicture logs "GetPicture flag=<f>" and refuses input from memory (flag & 7 == 1)
// with -1; given a file name it opens that file itself and decodes the test image in it.
#include <cstring>
#include <vector>

#include "test_plugin.h"

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "reads by name only");
}

int WINAPI IsSupported(LPCSTR name, DWORD_PTR) {
  LogLine("IsSupported name=%s", name);
  size_t length = std::strlen(name);
  return length >= 4 && lstrcmpiA(name + length - 4, ".tst") == 0 ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR offset, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG_PTR userValue) {
  LogLine("GetPicture flag=%u", flag);
  if ((flag & 7) != 0) return -1;
  HANDLE file = CreateFileA(buffer, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 6;
  DWORD size = GetFileSize(file, nullptr);
  std::vector<BYTE> data(size > 0 && size != INVALID_FILE_SIZE ? size : 1);
  DWORD got = 0;
  bool read = SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              ReadFile(file, data.data(), size, &got, nullptr);
  CloseHandle(file);
  if (!read) return 6;
  return DecodeTestImage(data.data(), static_cast<LONG_PTR>(got), info, bits,
                         reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress)), userValue);
}
