/*
 * Gives each test plug-in its canned answers, an append-only call log and a decoder for a tiny
 * image format. A typical IsSupported passes the bytes from ReadSupportedHead to IsTestImage, and
 * GetPicture then runs DecodeTestImage, which repeats that check and builds both blocks through
 * HeaderBlock and ZeroBlock. The log file is the only state kept between calls: LogLine opens and
 * closes it for each line, and LogContains reads it back whole.
 */
#include "test_plugin.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// Looks up the module by this function's own address, which yields the plug-in rather than the
// host's executable. The name stays empty if a lookup fails or the path is cut short.
static const char* PluginFileName() {
  static char name[MAX_PATH];
  HMODULE self = nullptr;
  name[0] = '\0';
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&PluginFileName), &self)) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(self, path, sizeof(path));
    if (length > 0 && length < sizeof(path)) {
      const char* last = std::strrchr(path, '\\');
      std::snprintf(name, sizeof(name), "%s", last ? last + 1 : path);
    }
  }
  return name;
}

static bool LogPath(char* path, DWORD size) {
  DWORD length = GetEnvironmentVariableA("PELMORA_SPY_LOG", path, size);
  // The call returns 0 for an unset variable and the needed size for one that does not fit, so
  // both ends are tested.
  return length > 0 && length < size;
}

void LogLine(const char* format, ...) {
  char path[MAX_PATH];
  if (!LogPath(path, sizeof(path))) return;
  va_list args;
  va_start(args, format);
  // This first pass only measures. It uses up the argument list, which must be restarted before
  // the real formatting.
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) return;
  std::vector<char> text(length + 1);
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);

  // Append access puts each write at the end of the file. If another writer has it open, this open
  // fails and the line is dropped.
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const char* name = PluginFileName();
  DWORD written = 0;
  WriteFile(file, name, static_cast<DWORD>(std::strlen(name)), &written, nullptr);
  WriteFile(file, " ", 1, &written, nullptr);
  WriteFile(file, text.data(), static_cast<DWORD>(length), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

bool LogContains(const char* text) {
  char path[MAX_PATH];
  if (!LogPath(path, sizeof(path))) return false;
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::vector<char> content;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.insert(content.end(), chunk, chunk + got);
  std::fclose(file);
  content.push_back('\0');
  return std::strstr(content.data(), text) != nullptr;
}

bool EnvironmentIs(const char* name, const char* value) {
  char text[64];
  DWORD length = GetEnvironmentVariableA(name, text, sizeof(text));
  return length > 0 && length < sizeof(text) && std::strcmp(text, value) == 0;
}

bool FileIsFree(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

int AnswerPluginInfo(int infoNumber, LPSTR buffer, int bufferLength, const char* version,
                     const char* name) {
  const char* text = nullptr;
  switch (infoNumber) {
    case 0: text = version; break;
    case 1: text = name; break;
    case 2: text = "*.tst"; break;
    case 3: text = "Test images"; break;
    default: return 0;
  }
  if (!buffer || bufferLength <= 0) return 0;
  int length = static_cast<int>(std::strlen(text));
  // For the 5 characters of "*.tst", a buffer of 6 gets the NUL too, one of 5 gets the text alone,
  // and one of 3 gets "*.t" and returns 3.
  int copied = length < bufferLength ? length + 1 : bufferLength;
  std::memcpy(buffer, text, copied);
  return copied < length ? copied : length;
}

HLOCAL ZeroBlock(SIZE_T bytes) { return LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, bytes); }

HLOCAL HeaderBlock(const BITMAPINFOHEADER& header, SIZE_T bytes) {
  // A smaller request is raised to the header's size, so the copy below always fits.
  HLOCAL block = ZeroBlock(bytes < sizeof(header) ? sizeof(header) : bytes);
  if (!block) return nullptr;
  void* data = LocalLock(block);
  std::memcpy(data, &header, sizeof(header));
  LocalUnlock(block);
  return block;
}

static const DWORD kTestHeadBytes = 9;

bool IsTestImage(const BYTE* data, DWORD length) {
  return length >= kTestHeadBytes && std::memcmp(data, "TESTIMG", 7) == 0;
}

int DecodeTestImage(const BYTE* data, LONG_PTR length, HLOCAL* info, HLOCAL* bits,
                    TestProgress progress, LONG_PTR userValue) {
  if (length < 0 || !IsTestImage(data, static_cast<DWORD>(length))) return 2;
  int width = data[7];
  int height = data[8];
  if (width == 0 || height == 0) return 3;
  // IsTestImage has ensured at least 9 bytes, so the subtraction cannot wrap. Surplus bytes are
  // accepted.
  if (static_cast<DWORD>(length) - kTestHeadBytes < static_cast<DWORD>(width * height * 3)) return 3;
  if (progress && progress(0, height, userValue)) return 1;

  // DIB rows are padded to a multiple of 4 bytes: width 2 needs 6 and gets 8.
  DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  HLOCAL header = HeaderBlock(MakeInfoHeader(width, height, 24), sizeof(BITMAPINFOHEADER));
  HLOCAL pixels = ZeroBlock(stride * height);
  if (!header || !pixels) {
    if (header) LocalFree(header);
    if (pixels) LocalFree(pixels);
    return 4;
  }
  BYTE* rows = static_cast<BYTE*>(LocalLock(pixels));
  const BYTE* rgb = data + kTestHeadBytes;
  for (int y = 0; y < height; ++y) {
    BYTE* row = rows + (height - 1 - y) * stride;  // bottom-up
    for (int x = 0; x < width; ++x) {
      const BYTE* source = rgb + (y * width + x) * 3;
      row[x * 3 + 0] = source[2];
      row[x * 3 + 1] = source[1];
      row[x * 3 + 2] = source[0];
    }
  }
  LocalUnlock(pixels);
  // The caller's handles are set only after this last chance to stop, so a failed call leaves them
  // untouched.
  if (progress && progress(height, height, userValue)) {
    LocalFree(header);
    LocalFree(pixels);
    return 1;
  }
  *info = header;
  *bits = pixels;
  return 0;
}

DWORD ReadSupportedHead(DWORD_PTR data, BYTE* out, DWORD wanted) {
  if ((data >> 16) != 0) {
    std::memcpy(out, reinterpret_cast<const BYTE*>(data), wanted);
    return wanted;
  }
  DWORD got = 0;
  // A failed read counts as 0 bytes, which IsTestImage refuses.
  if (!ReadFile(reinterpret_cast<HANDLE>(data), out, wanted, &got, nullptr)) return 0;
  return got;
}
