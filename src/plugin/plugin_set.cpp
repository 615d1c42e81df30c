#include "plugin/plugin_set.h"

#include <xmmintrin.h>

#include <cstring>

#include "common/holders.h"
#include "common/path_text.h"
#include "plugin/picture_check.h"
#include "plugin/plugin_folder.h"

namespace {

const DWORD kHeadBytes = 4096;

typedef int(WINAPI* GetPluginInfoFunction)(int infoNumber, LPSTR buffer, int bufferLength);
typedef int(WINAPI* IsSupportedFunction)(LPCSTR name, DWORD data);
typedef int(WINAPI* GetPictureFunction)(LPCSTR buffer, LONG length, UINT flag, HLOCAL* info,
                                        HLOCAL* bits, ProgressCallback progress, LONG data);

template <typename Function>
Function LookUp(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

// One call into a plug-in: the hook is told before and after, and the floating-point
// state the plug-in may have changed is put back.
class PluginCall {
 public:
  PluginCall(void (*hook)(void*, const char*), void* context, const char* path)
      : hook_(hook), context_(context), mxcsr_(_mm_getcsr()) {
    __asm__ __volatile__("fnstcw %0" : "=m"(control_));
    if (hook_) hook_(context_, path);
  }
  ~PluginCall() {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control_));
    _mm_setcsr(mxcsr_);
    if (hook_) hook_(context_, nullptr);
  }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  void (*hook_)(void*, const char*);
  void* context_;
  unsigned short control_ = 0;
  unsigned int mxcsr_;
};

int Fail(DecodeFailure* reason, DecodeFailure why) {
  if (reason) *reason = why;
  return 0;
}

void FreeBlocks(HLOCAL* header, HLOCAL* pixels) {
  if (*header) LocalFree(*header);
  if (*pixels && *pixels != *header) LocalFree(*pixels);
  *header = nullptr;
  *pixels = nullptr;
}

}  // namespace

PluginSet::PluginSet(const char* pluginFolder) {
  char folder[MAX_PATH];
  if (NormalisePluginFolder(pluginFolder, folder, sizeof(folder))) folder_ = folder;
}

PluginSet::~PluginSet() = default;

void PluginSet::SetCallHook(void (*hook)(void* context, const char* pluginPath), void* context) {
  hook_ = hook;
  hookContext_ = context;
}

void PluginSet::SkipPlugin(const char* pluginPath) { skipped_.push_back(pluginPath); }

int PluginSet::Decode(const char* imagePath, HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
                      ProgressCallback progress, LONG userValue, DecodeFailure* reason) {
  if (reason) *reason = DecodeFailure::None;
  if (!imagePath || imagePath[0] == '\0' || !headerHandleOut || !pixelHandleOut) {
    return Fail(reason, DecodeFailure::BadArgument);
  }
  *headerHandleOut = nullptr;
  *pixelHandleOut = nullptr;
  if (!progress) progress = NoProgress;
  if (folder_.empty()) return Fail(reason, DecodeFailure::PathTooLong);
  std::string pattern = folder_ + "*.spi";
  if (pattern.size() >= MAX_PATH) return Fail(reason, DecodeFailure::PathTooLong);

  WIN32_FIND_DATAA found;
  UniqueFind search(FindFirstFileA(pattern.c_str(), &found));
  if (!search.Valid()) return Fail(reason, DecodeFailure::NotSupported);

  UniqueFile file(CreateFileA(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Fail(reason, DecodeFailure::CannotReadImage);
  DWORD size = GetFileSize(file.Get(), nullptr);
  if (size == INVALID_FILE_SIZE) return Fail(reason, DecodeFailure::CannotReadImage);
  UniqueHeapBlock buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size < kHeadBytes ? kHeadBytes : size));
  DWORD got = 0;
  if (!buffer.Valid() || !ReadFile(file.Get(), buffer.Get(), size, &got, nullptr) || got != size) {
    return Fail(reason, DecodeFailure::CannotReadImage);
  }
  file.Close();

  do {
    std::string path = folder_ + found.cFileName;
    if (path.size() >= MAX_PATH) continue;
    bool skipped = false;
    for (const std::string& s : skipped_) skipped = skipped || s == path;
    if (skipped) continue;
    UniqueModule module(LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module.Valid()) continue;
    auto getPluginInfo = LookUp<GetPluginInfoFunction>(module.Get(), "GetPluginInfo");
    if (!getPluginInfo) continue;
    char version[8] = {};
    {
      PluginCall call(hook_, hookContext_, path.c_str());
      getPluginInfo(0, version, sizeof(version));
    }
    if (std::strncmp(version, "00IN", sizeof(version)) != 0) continue;
    auto isSupported = LookUp<IsSupportedFunction>(module.Get(), "IsSupported");
    auto getPicture = LookUp<GetPictureFunction>(module.Get(), "GetPicture");
    if (!isSupported || !getPicture) continue;
    int accepted;
    {
      PluginCall call(hook_, hookContext_, path.c_str());
      accepted = isSupported(imagePath, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(buffer.Get())));
    }
    if (!accepted) continue;
    int result;
    {
      PluginCall call(hook_, hookContext_, path.c_str());
      result = getPicture(static_cast<LPCSTR>(buffer.Get()), static_cast<LONG>(size), 1,
                          headerHandleOut, pixelHandleOut, progress, userValue);
    }
    if (result != 0) {
      *headerHandleOut = nullptr;
      *pixelHandleOut = nullptr;
      continue;
    }
    if (!CheckDecodedPicture(*headerHandleOut, *pixelHandleOut)) {
      FreeBlocks(headerHandleOut, pixelHandleOut);
      continue;
    }
    return 1;
  } while (FindNextFileA(search.Get(), &found));
  return Fail(reason, DecodeFailure::NotSupported);
}
