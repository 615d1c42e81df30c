#include "plugin/plugin_decoder.h"

#include <xmmintrin.h>

#include <cstring>

#include "common/holders.h"
#include "common/path_text.h"
#include "plugin/picture_check.h"
#include "plugin/plugin_folder.h"

namespace {

const char kPluginKey[] = "Software\\Tolvanik\\Susie\\Plug-in";
const DWORD kHeadBytes = 4096;

typedef int(WINAPI* GetPluginInfoFunction)(int infoNumber, LPSTR buffer, int bufferLength);
typedef int(WINAPI* IsSupportedFunction)(LPCSTR name, DWORD data);
typedef int(WINAPI* GetPictureFunction)(LPCSTR buffer, LONG length, UINT flag, HLOCAL* info,
                                        HLOCAL* bits, ProgressCallback progress, LONG data);

// Plug-ins built with other compilers may leave the x87 control word or MXCSR changed
// (precision, rounding, unmasked exceptions); each call into one is wrapped in this.
class FloatingPointGuard {
 public:
  FloatingPointGuard() : mxcsr_(_mm_getcsr()) { __asm__ __volatile__("fnstcw %0" : "=m"(control_)); }
  ~FloatingPointGuard() {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control_));
    _mm_setcsr(mxcsr_);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  unsigned short control_ = 0;
  unsigned int mxcsr_;
};

template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

int Fail(DecodeFailure* reason, DecodeFailure why) {
  if (reason) *reason = why;
  return 0;
}

// What one DecodeWithPlugins call has read of the image file.
struct ImageData {
  UniqueFile file;
  UniqueHeapBlock buffer;
  DWORD size = 0;
  DWORD bytesRead = 0;
  bool whole = false;
};

// Opens the image file and reads its head into a zero-filled buffer of at least
// kHeadBytes that has room for the whole file.
bool ReadHead(const char* path, ImageData* image) {
  image->file.Reset(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!image->file.Valid()) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(image->file.Get(), &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) return false;  // cannot be held in memory by a 32-bit process
  image->size = size;
  image->buffer.Reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size < kHeadBytes ? kHeadBytes : size));
  if (!image->buffer.Valid()) return false;
  if (SetFilePointer(image->file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  return ReadFile(image->file.Get(), image->buffer.Get(), kHeadBytes, &image->bytesRead, nullptr) != 0;
}

// Reads the rest of the file straight behind the head, once, and closes the file.
bool ReadRest(ImageData* image) {
  if (image->size > image->bytesRead) {
    DWORD wanted = image->size - image->bytesRead;
    DWORD got = 0;
    char* behind = static_cast<char*>(image->buffer.Get()) + image->bytesRead;
    if (!ReadFile(image->file.Get(), behind, wanted, &got, nullptr)) return false;
    image->bytesRead += got;
    if (got != wanted) return false;  // the file shrank since its size was taken
  }
  image->file.Close();
  image->whole = true;
  return true;
}

bool ReportsInputVersion(GetPluginInfoFunction getPluginInfo) {
  char version[8] = {};
  {
    FloatingPointGuard guard;
    getPluginInfo(0, version, sizeof(version));
  }
  return std::strncmp(version, "00IN", sizeof(version)) == 0;
}

enum class Outcome { Skipped, Decoded, ReadFailed };

// Offers the image to the plug-in at `pluginPath` and, when it accepts, lets it decode.
Outcome TryPlugin(const char* pluginPath, const char* imagePath, ImageData* image,
                  HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut, ProgressCallback progress,
                  LONG userValue) {
  UniqueModule module(LoadLibraryExA(pluginPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module.Valid()) return Outcome::Skipped;
  auto getPluginInfo = LookUp<GetPluginInfoFunction>(module.Get(), "GetPluginInfo");
  if (!getPluginInfo || !ReportsInputVersion(getPluginInfo)) return Outcome::Skipped;
  auto isSupported = LookUp<IsSupportedFunction>(module.Get(), "IsSupported");
  auto getPicture = LookUp<GetPictureFunction>(module.Get(), "GetPicture");
  if (!isSupported || !getPicture) return Outcome::Skipped;

  int accepted;
  {
    FloatingPointGuard guard;
    accepted = isSupported(imagePath, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(image->buffer.Get())));
  }
  if (!accepted) return Outcome::Skipped;
  if (!image->whole && !ReadRest(image)) return Outcome::ReadFailed;

  *headerHandleOut = nullptr;
  *pixelHandleOut = nullptr;
  int result;
  {
    FloatingPointGuard guard;
    result = getPicture(static_cast<LPCSTR>(image->buffer.Get()), static_cast<LONG>(image->size), 1,
                        headerHandleOut, pixelHandleOut, progress, userValue);
  }
  if (result != 0) {
    // A failing plug-in owns whatever it may have left in the variables.
    *headerHandleOut = nullptr;
    *pixelHandleOut = nullptr;
    return Outcome::Skipped;
  }
  if (!CheckDecodedPicture(*headerHandleOut, *pixelHandleOut)) {
    if (*headerHandleOut) LocalFree(*headerHandleOut);
    if (*pixelHandleOut && *pixelHandleOut != *headerHandleOut) LocalFree(*pixelHandleOut);
    *headerHandleOut = nullptr;
    *pixelHandleOut = nullptr;
    return Outcome::Skipped;
  }
  // The blocks are local memory of the process and outlive the library.
  module.Close();
  return Outcome::Decoded;
}

}  // namespace

void ReadPluginFolder(char* destination) {
  if (!destination) return;
  destination[0] = '\0';
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPluginKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  UniqueRegistryKey key(opened);
  char value[MAX_PATH] = {};
  DWORD length = sizeof(value);
  if (RegQueryValueExA(key.Get(), "Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &length) !=
      ERROR_SUCCESS) {
    return;
  }
  // The value is taken as text whatever its type, up to its first zero byte. Registry
  // data need not carry that zero: add it, cutting a text that fills the buffer to 259 bytes.
  if (length < sizeof(value)) {
    value[length] = '\0';
  } else {
    value[sizeof(value) - 1] = '\0';
  }
  std::memcpy(destination, value, std::strlen(value) + 1);
}

int DecodeWithPlugins(const char* pluginFolder, const char* imagePath, HLOCAL* headerHandleOut,
                      HLOCAL* pixelHandleOut, ProgressCallback progress, LONG userValue,
                      DecodeFailure* reason) {
  if (reason) *reason = DecodeFailure::None;
  if (!imagePath || imagePath[0] == '\0' || !headerHandleOut || !pixelHandleOut) {
    return Fail(reason, DecodeFailure::BadArgument);
  }
  *headerHandleOut = nullptr;
  *pixelHandleOut = nullptr;
  if (!progress) progress = NoProgress;

  char imagePathCopy[MAX_PATH];
  if (!CopyText(imagePathCopy, sizeof(imagePathCopy), imagePath)) return Fail(reason, DecodeFailure::PathTooLong);

  char folder[MAX_PATH];
  char pattern[MAX_PATH];
  if (!PluginSearchFolder(pluginFolder, folder, sizeof(folder)) ||
      !CopyText(pattern, sizeof(pattern), folder) || !AppendText(pattern, sizeof(pattern), "*.spi")) {
    return Fail(reason, DecodeFailure::PluginFolderTooLong);
  }

  WIN32_FIND_DATAA found;
  UniqueFind search(FindFirstFileA(pattern, &found));
  if (!search.Valid()) return Fail(reason, DecodeFailure::NotSupported);

  ImageData image;
  if (!ReadHead(imagePathCopy, &image)) return Fail(reason, DecodeFailure::CannotReadImage);

  do {
    char pluginPath[MAX_PATH];
    if (!CopyText(pluginPath, sizeof(pluginPath), folder) ||
        !AppendText(pluginPath, sizeof(pluginPath), found.cFileName)) {
      continue;  // does not fit its buffer: skip this plug-in
    }
    Outcome outcome = TryPlugin(pluginPath, imagePathCopy, &image, headerHandleOut, pixelHandleOut,
                                progress, userValue);
    if (outcome == Outcome::ReadFailed) return Fail(reason, DecodeFailure::CannotReadImage);
    if (outcome == Outcome::Decoded) {
      image.buffer.Close();
      search.Close();
      return 1;
    }
  } while (FindNextFileA(search.Get(), &found));
  return Fail(reason, DecodeFailure::NotSupported);
}

int WINAPI NoProgress(int, int, LONG) { return 0; }
