// makes_file.spi: decodes the test image format like good.spi, and a variant that puts a
// new file into the file system while it decodes, as another program might while a run is
// under way:
//   "MAKEFIL" + test image body + a NUL-terminated ANSI path: makes the file of that path
//     (never replacing one), holding the text kMadeText, then decodes the picture. A file
//     that cannot be made fails the decode with 8 (internal error), so that the test sees it.
#include <cstring>
#include <vector>

#include "test_plugin.h"

namespace {

const char kMadeText[] = "made by makes_file.spi while a picture decoded\r\n";
const DWORD kTestHeadBytes = 9;

bool HasMagic(const BYTE* data, DWORD length) { return length >= kTestHeadBytes && std::memcmp(data, "MAKEFIL", 7) == 0; }

// The path after the picture's rows: empty when the block holds none or no NUL ends it.
std::vector<char> PathAfterRows(const BYTE* data, DWORD length) {
  DWORD start = kTestHeadBytes + static_cast<DWORD>(data[7]) * data[8] * 3;
  if (start >= length) return {};
  const BYTE* end = static_cast<const BYTE*>(std::memchr(data + start, 0, length - start));
  if (!end || end == data + start) return {};
  return std::vector<char>(data + start, end + 1);
}

bool MakeFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool wrote = WriteFile(file, kMadeText, sizeof kMadeText - 1, &written, nullptr) && written == sizeof kMadeText - 1;
  return CloseHandle(file) && wrote;
}

}  // namespace

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "makes a file while decoding");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[kTestHeadBytes];
  DWORD got = ReadSupportedHead(data, head, sizeof(head));
  return IsTestImage(head, got) || HasMagic(head, got);
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG_PTR userValue) {
  if ((flag & 7) != 1 || length < static_cast<LONG_PTR>(kTestHeadBytes)) return -1;
  const BYTE* data = reinterpret_cast<const BYTE*>(buffer);
  DWORD size = static_cast<DWORD>(length);
  std::vector<BYTE> picture(data, data + size);
  if (HasMagic(data, size)) {
    std::vector<char> path = PathAfterRows(data, size);
    if (path.empty() || !MakeFile(path.data())) return 8;
    std::memcpy(picture.data(), "TESTIMG", 7);
  }
  return DecodeTestImage(picture.data(), length, info, bits,
                         reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress)), userValue);
}
