#include "plugin/plugin_set.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/holders.h"
#include "common/text_codec.h"
#include "plugin/picture_check.h"
#include "plugin/plugin_folder.h"

namespace {

const DWORD kHeadBytes = 4096;

typedef int(WINAPI* GetPluginInfoFunction)(int infoNumber, LPSTR buffer, int bufferLength);
// The interface's values that hold an address or a size are pointer-sized: 32 bits in a
// ".spi", 64 in a ".sph" (IsSupported's second argument, GetPicture's length and user
// value, the progress callback's user value).
typedef int(WINAPI* IsSupportedFunction)(LPCSTR name, DWORD_PTR data);
typedef int(WINAPI* GetPictureFunction)(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info,
                                        HLOCAL* bits, ProgressCallback progress, LONG_PTR data);
// Our own export beside GetPicture (see the README): the picture's colour profile and
// metadata as one block.
typedef int(WINAPI* GetPictureMetadataFunction)(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* metadata);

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

// GetPicture's answers that say something of the file it accepted: "out of memory" (4),
// "broken data" (3) and "read error" (6); any other failure is a refusal.
const int kOutOfMemoryAnswer = 4;
const int kBrokenDataAnswer = 3;
const int kReadErrorAnswer = 6;

int Fail(DecodeFailure* reason, DecodeFailure why) {
  if (reason) *reason = why;
  return 0;
}

}  // namespace

struct PluginSet::Plugin {
  enum class State { Unloaded, Ready, Skipped };

  int index = 0;
  wchar_t path[MAX_PATH] = {};
  State state = State::Unloaded;
  UniqueModule module;
  GetPluginInfoFunction getPluginInfo = nullptr;
  IsSupportedFunction isSupported = nullptr;
  GetPictureFunction getPicture = nullptr;
  GetPictureMetadataFunction getPictureMetadata = nullptr;  // optional
};

// What one Decode call has read of the image file: the file read into a buffer of its
// own (an image with an ANSI name, as plug-ins have always been handed it), or the file
// mapped copy-on-write (any other), so that it is read once and a plug-in that writes
// into its input changes nothing but its own pages.
struct PluginSet::ImageData {
  UniqueFile file;
  UniqueHeapBlock buffer;
  UniqueView view;
  DWORD size = 0;
  DWORD bytesRead = 0;
  bool whole = false;

  const char* Data() const { return static_cast<const char*>(view.Valid() ? view.Get() : buffer.Get()); }

  bool Open(const wchar_t* path) {
    file.Reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return false;
    DWORD high = 0;
    DWORD fileSize = GetFileSize(file.Get(), &high);
    if (fileSize == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    if (high != 0) return false;  // cannot be held in memory by a 32-bit process
    size = fileSize;
    return true;
  }

  // Opens the image file and reads its head into a zero-filled buffer of at least
  // kHeadBytes that has room for the whole file.
  bool ReadHead(const wchar_t* path) {
    if (!Open(path)) return false;
    buffer.Reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size < kHeadBytes ? kHeadBytes : size));
    if (!buffer.Valid()) return false;
    return ReadFile(file.Get(), buffer.Get(), kHeadBytes, &bytesRead, nullptr) != 0;
  }

  // Reads the rest of the file straight behind the head, once, and closes the file.
  bool ReadRest() {
    if (size > bytesRead) {
      DWORD wanted = size - bytesRead;
      DWORD got = 0;
      char* behind = static_cast<char*>(buffer.Get()) + bytesRead;
      if (!ReadFile(file.Get(), behind, wanted, &got, nullptr)) return false;
      bytesRead += got;
      if (got != wanted) return false;  // the file shrank since its size was taken
    }
    file.Close();
    whole = true;
    return true;
  }

  // Maps the whole file. Its last page is zero past the end, so that the head shown is
  // at least kHeadBytes long however small the file; an empty file, which cannot be
  // mapped, gets a zero-filled head of its own.
  bool Map(const wchar_t* path) {
    if (!Open(path)) return false;
    whole = true;
    if (size == 0) {
      file.Close();
      buffer.Reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kHeadBytes));
      return buffer.Valid();
    }
    UniqueHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_WRITECOPY, 0, 0, nullptr));
    if (!mapping.Valid()) return false;
    view.Reset(MapViewOfFile(mapping.Get(), FILE_MAP_COPY, 0, 0, 0));
    file.Close();
    return view.Valid();
  }
};

namespace {

// The name shown to IsSupported for `path` (see Decode). `exact`: whether it names the file.
std::string AnsiNameFor(const wchar_t* path, bool* exact) {
  std::string ansi = AnsiFromWide(path, exact);
  *exact = *exact && ansi.size() < MAX_PATH;
  if (ansi.size() < MAX_PATH) return ansi;
  const wchar_t* afterSeparator = path;
  for (const wchar_t* at = path; *at; ++at) {
    if (*at == L'\\' || *at == L'/' || *at == L':') afterSeparator = at + 1;
  }
  std::wstring name = afterSeparator;
  for (size_t start = 0; start < name.size(); ++start) {
    ansi = AnsiFromWide(name.substr(start));
    if (ansi.size() < MAX_PATH) return ansi;
  }
  return std::string();
}

}  // namespace

// Tells the hook about a call into a plug-in for as long as the scope lasts.
class PluginSet::CallScope {
 public:
  CallScope(const PluginSet& set, const Plugin& plugin) : set_(set) {
    if (set_.hook_) set_.hook_(set_.hookContext_, plugin.index, plugin.path);
  }
  ~CallScope() {
    if (set_.hook_) set_.hook_(set_.hookContext_, -1, nullptr);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  const PluginSet& set_;
};

namespace {

// With the safe search order the loader looks for a plug-in's own DLLs in its folder and
// in the system folders only; without it (a Windows 7 lacking the update that brought
// it), beside the plug-in first.
DWORD PluginLoadFlags() {
  static const bool safe = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return safe ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : LOAD_WITH_ALTERED_SEARCH_PATH;
}

}  // namespace

PluginSet::PluginSet(const wchar_t* pluginFolder) {
  // A full path: the loader finds a plug-in's own DLLs beside it only when handed one.
  folderFits_ = PluginSearchFolder(pluginFolder, folder_, MAX_PATH) && std::wcslen(folder_) + 5 < MAX_PATH;
}

PluginSet::PluginSet(const std::vector<std::wstring>& pluginPaths) : folderFits_(true), listed_(true) {
  for (const std::wstring& path : pluginPaths) Add(path);
}

PluginSet::~PluginSet() {
  // Freed in the reverse order of the search, each one's blocks long since handed over.
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) (*it)->module.Close();
}

void PluginSet::SetCallHook(void (*hook)(void* context, int pluginIndex, const wchar_t* pluginPath),
                            void* context) {
  hook_ = hook;
  hookContext_ = context;
}

void PluginSet::SkipPlugin(const wchar_t* pluginPath) {
  if (!pluginPath) return;
  if (!listed_) List();  // a set made anew after a crash is told what to skip first
  for (auto& plugin : plugins_) {
    if (CompareStringOrdinal(plugin->path, -1, pluginPath, -1, TRUE) == CSTR_EQUAL) {
      plugin->state = Plugin::State::Skipped;
    }
  }
}

void PluginSet::SkipPluginAt(size_t index) {
  if (!listed_) List();
  if (index < plugins_.size()) plugins_[index]->state = Plugin::State::Skipped;
}

void PluginSet::Add(const std::wstring& path) {
  std::unique_ptr<Plugin> plugin(new Plugin);
  plugin->index = static_cast<int>(plugins_.size());
  if (path.size() < MAX_PATH) {
    std::wmemcpy(plugin->path, path.c_str(), path.size() + 1);
  } else {
    plugin->state = Plugin::State::Skipped;  // does not fit its buffer
  }
  plugins_.push_back(std::move(plugin));
}

void PluginSet::List() {
  listed_ = true;
  std::vector<std::wstring> paths;
  ListPluginFiles(folder_, &paths);
  for (const std::wstring& path : paths) Add(path);
}

// Loads the plug-in and checks its version and entry points, once. False: it is skipped
// for good.
bool PluginSet::Prepare(Plugin* plugin) {
  if (plugin->state == Plugin::State::Ready) return true;
  if (plugin->state == Plugin::State::Skipped) return false;
  plugin->state = Plugin::State::Skipped;

  // Loading runs the plug-in's own code (DllMain), and so does freeing it again.
  CallScope call(*this, *plugin);
  UniqueModule module(LoadLibraryExW(plugin->path, nullptr, PluginLoadFlags()));
  if (!module.Valid()) return false;
  auto getPluginInfo = LookUp<GetPluginInfoFunction>(module.Get(), "GetPluginInfo");
  if (!getPluginInfo) return false;
  char version[8] = {};
  {
    FloatingPointGuard guard;
    getPluginInfo(0, version, sizeof(version));
  }
  if (std::strncmp(version, "00IN", sizeof(version)) != 0) return false;
  auto isSupported = LookUp<IsSupportedFunction>(module.Get(), "IsSupported");
  auto getPicture = LookUp<GetPictureFunction>(module.Get(), "GetPicture");
  if (!isSupported || !getPicture) return false;

  plugin->module.Reset(module.Release());
  plugin->getPluginInfo = getPluginInfo;
  plugin->isSupported = isSupported;
  plugin->getPicture = getPicture;
  plugin->getPictureMetadata = LookUp<GetPictureMetadataFunction>(plugin->module.Get(), "GetPictureMetadata");
  plugin->state = Plugin::State::Ready;
  return true;
}

bool PluginSet::ListFilters(size_t index, int most, int textBytes, std::vector<std::string>* filters) {
  if (!listed_) List();
  if (index >= plugins_.size() || textBytes < 2) return false;
  Plugin* plugin = plugins_[index].get();
  if (!Prepare(plugin)) return false;
  std::vector<char> text(static_cast<size_t>(textBytes) + 1);
  for (int n = 0; n < most; ++n) {
    std::fill(text.begin(), text.end(), '\0');
    int length;
    {
      CallScope call(*this, *plugin);
      FloatingPointGuard guard;
      length = plugin->getPluginInfo(2 * n + 2, text.data(), textBytes);
    }
    size_t got = strnlen(text.data(), static_cast<size_t>(textBytes));
    if (length <= 0 || got == 0) break;
    if (got >= static_cast<size_t>(textBytes) - 1) continue;  // may have been cut
    filters->emplace_back(text.data(), got);
  }
  return true;
}

PluginSet::Outcome PluginSet::OutcomeOfFailure(int answer) {
  switch (answer) {
    case kOutOfMemoryAnswer:
      return Outcome::OutOfMemory;
    case kBrokenDataAnswer:
    case kReadErrorAnswer:
      return Outcome::Damaged;
    default:
      return Outcome::Skipped;
  }
}

// Offers the image to one plug-in and, when it accepts, lets it decode.
PluginSet::Outcome PluginSet::Offer(Plugin* plugin, const char* ansiName, ImageData* image,
                                    HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
                                    ProgressCallback progress, LONG_PTR userValue, HLOCAL* metadataOut) {
  if (!Prepare(plugin)) return Outcome::Skipped;

  int accepted;
  {
    CallScope call(*this, *plugin);
    FloatingPointGuard guard;
    accepted = plugin->isSupported(ansiName, reinterpret_cast<DWORD_PTR>(image->Data()));
  }
  if (!accepted) return Outcome::Skipped;
  if (!image->whole && !image->ReadRest()) return Outcome::ReadFailed;

  *headerHandleOut = nullptr;
  *pixelHandleOut = nullptr;
  // The blocks a plug-in hands back are its own until they pass the check: a damaged one
  // may take down whoever touches it.
  CallScope call(*this, *plugin);
  int result;
  {
    FloatingPointGuard guard;
    result = plugin->getPicture(image->Data(), static_cast<LONG_PTR>(image->size), 1,
                                headerHandleOut, pixelHandleOut, progress, userValue);
  }
  if (result != 0) {
    // A failing plug-in owns whatever it may have left in the variables.
    *headerHandleOut = nullptr;
    *pixelHandleOut = nullptr;
    return OutcomeOfFailure(result);
  }
  if (!CheckDecodedPicture(*headerHandleOut, *pixelHandleOut)) {
    if (*headerHandleOut) LocalFree(*headerHandleOut);
    if (*pixelHandleOut && *pixelHandleOut != *headerHandleOut) LocalFree(*pixelHandleOut);
    *headerHandleOut = nullptr;
    *pixelHandleOut = nullptr;
    return Outcome::Skipped;
  }
  if (metadataOut) {
    HLOCAL metadata = AskMetadata(*plugin, *image);
    // One of the picture's own blocks again is no block of its own: it is freed once.
    if (metadata == *headerHandleOut || metadata == *pixelHandleOut) metadata = nullptr;
    *metadataOut = metadata;
  }
  return Outcome::Decoded;
}

// The plug-in's metadata block for the image it has just decoded, asked with the arguments
// GetPicture had; null when it has no such export or hands over nothing.
HLOCAL PluginSet::AskMetadata(const Plugin& plugin, const ImageData& image) {
  if (!plugin.getPictureMetadata) return nullptr;
  HLOCAL metadata = nullptr;
  int result;
  {
    CallScope call(*this, plugin);
    FloatingPointGuard guard;
    result = plugin.getPictureMetadata(image.Data(), static_cast<LONG_PTR>(image.size), 1, &metadata);
  }
  // A failing plug-in owns whatever it may have left in the variable.
  return result == 0 ? metadata : nullptr;
}

int PluginSet::Decode(const wchar_t* imagePath, HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
                      ProgressCallback progress, LONG_PTR userValue, DecodeFailure* reason) {
  return DecodeWith(0, static_cast<size_t>(-1), imagePath, headerHandleOut, pixelHandleOut, progress, userValue,
                    reason);
}

int PluginSet::DecodeWith(size_t first, size_t end, const wchar_t* imagePath, HLOCAL* headerHandleOut,
                          HLOCAL* pixelHandleOut, ProgressCallback progress, LONG_PTR userValue,
                          DecodeFailure* reason, size_t* decoder, HLOCAL* metadataOut) {
  if (reason) *reason = DecodeFailure::None;
  if (metadataOut) *metadataOut = nullptr;
  if (!imagePath || imagePath[0] == L'\0' || !headerHandleOut || !pixelHandleOut) {
    return Fail(reason, DecodeFailure::BadArgument);
  }
  *headerHandleOut = nullptr;
  *pixelHandleOut = nullptr;
  if (!progress) progress = NoProgress;

  if (std::wcslen(imagePath) >= MAX_PATH) return Fail(reason, DecodeFailure::PathTooLong);
  if (!folderFits_) return Fail(reason, DecodeFailure::PluginFolderTooLong);

  if (!listed_) List();
  if (end > plugins_.size()) end = plugins_.size();
  // No "*.spi" entry at all: the image file is never opened.
  if (first >= end) return Fail(reason, DecodeFailure::NotSupported);

  bool byName = false;
  std::string ansiName = AnsiNameFor(imagePath, &byName);
  ImageData image;
  if (!(byName ? image.ReadHead(imagePath) : image.Map(imagePath))) {
    return Fail(reason, DecodeFailure::CannotReadImage);
  }

  bool outOfMemory = false;
  bool damaged = false;
  for (size_t i = first; i < end; ++i) {
    // Once a plug-in has been told to stop, the run is ending: nobody else is asked.
    if (stop_ && *stop_) break;
    Outcome outcome = Offer(plugins_[i].get(), ansiName.c_str(), &image, headerHandleOut, pixelHandleOut,
                            progress, userValue, metadataOut);
    if (outcome == Outcome::ReadFailed) return Fail(reason, DecodeFailure::CannotReadImage);
    if (outcome == Outcome::Decoded) {
      if (decoder) *decoder = i;
      return 1;
    }
    outOfMemory = outOfMemory || outcome == Outcome::OutOfMemory;
    damaged = damaged || outcome == Outcome::Damaged;
  }
  if (outOfMemory) return Fail(reason, DecodeFailure::OutOfMemory);
  return Fail(reason, damaged ? DecodeFailure::Damaged : DecodeFailure::NotSupported);
}
