// Drives one input plug-in the way a host does and dumps what it answers, for the suite
// test on the host side to check.
//
//   spi_decode.exe <plugin.spi> <image> <out.dib> [--offset N] [--flag0] [--cancel-at K]
//   spi_decode.exe --info <plugin.spi> <out.txt>
//   spi_decode.exe --list <list.txt>   one command per line, arguments separated by tabs
//
// The picture starts N bytes into the image file (default 0). IsSupported is asked with
// the head bytes and with a file handle; GetPicture with the file in memory (flag 1) and,
// with --flag0, with the file name and the offset (flag 0). --cancel-at K: the progress
// callback answers "stop" on its K-th call. The output is "key=value" lines up to "end",
// then the header block and the pixel block of the flag 1 picture. When the plug-in
// exports GetPictureMetadata and the picture decoded, it is asked with the same arguments
// (and with flag 0 too, with --flag0); the block it hands back goes to <out.dib>.meta.
//
// In a 64-bit process the head, the image in memory and the progress callback's user
// value lie above 4 GB, so that a plug-in that cuts a pointer-sized value to 32 bits
// fails here.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

typedef int(WINAPI* GetPluginInfoProc)(int, LPSTR, int);
// The interface's pointer-sized values: 32 bits for a .spi, 64 bits for a .sph.
typedef int(WINAPI* IsSupportedProc)(LPCSTR, DWORD_PTR);
typedef int(WINAPI* GetPictureProc)(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR);
typedef int(WINAPI* ProgressProc)(int, int, LONG_PTR);
typedef int(WINAPI* GetPictureMetadataProc)(LPCSTR, LONG_PTR, UINT, HLOCAL*);

template <typename To>
To Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

struct ProgressLog {
  int calls = 0;
  int cancelAt = 0;
  int firstNum = -1, firstDenom = -1, lastNum = -1, lastDenom = -1;
  bool ordered = true;
};

int WINAPI CountProgress(int num, int denom, LONG_PTR data) {
  ProgressLog* log = reinterpret_cast<ProgressLog*>(data);
  if (log->calls == 0) {
    log->firstNum = num;
    log->firstDenom = denom;
  } else if (num < log->lastNum) {
    log->ordered = false;
  }
  log->lastNum = num;
  log->lastDenom = denom;
  ++log->calls;
  return log->cancelAt != 0 && log->calls == log->cancelAt ? 1 : 0;
}

FARPROC AsFarProc(ProgressProc proc) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(proc));
}

// The process's working set now, or the largest it has been (what Wine keeps of both: the
// memory the process has touched).
SIZE_T TouchedBytes(bool peak) {
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

// Bytes in use in every heap of the process.
unsigned long long BusyHeapBytes() {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  if (count > 64) count = 64;
  unsigned long long busy = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry;
    entry.lpData = nullptr;
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return busy;
}

bool ReadFileBytes(const char* path, std::vector<char>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  std::fclose(file);
  return true;
}

std::string Hex(const char* text, int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Zeroed memory from the top of the address space: above 4 GB in a 64-bit process.
class HighBlock {
 public:
  explicit HighBlock(size_t bytes)
      : data_(static_cast<char*>(VirtualAlloc(nullptr, bytes ? bytes : 1,
                                              MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE))) {}
  ~HighBlock() {
    if (data_) VirtualFree(data_, 0, MEM_RELEASE);
  }
  HighBlock(const HighBlock&) = delete;
  HighBlock& operator=(const HighBlock&) = delete;

  char* Data() const { return data_; }
  // Allocated, and in a 64-bit process above 4 GB.
  bool Placed() const {
#ifdef _WIN64
    return data_ && (reinterpret_cast<uintptr_t>(data_) >> 32) != 0;
#else
    return data_ != nullptr;
#endif
  }

 private:
  char* data_;
};

struct Picture {
  int result = -100;
  HLOCAL info = nullptr;
  HLOCAL bits = nullptr;
  ~Picture() {
    if (info) LocalFree(info);
    if (bits) LocalFree(bits);
  }
};

std::string BlockBytes(HLOCAL block) {
  if (!block) return std::string();
  SIZE_T size = LocalSize(block);
  const char* data = static_cast<const char*>(LocalLock(block));
  if (!data) return std::string();
  std::string bytes(data, size);
  LocalUnlock(block);
  return bytes;
}

// GetPictureMetadata's answer and block (freed here).
struct Metadata {
  int result = -100;
  bool untouched = true;  // the output kept the value it had before the call
  std::string block;
};

Metadata AskMetadata(GetPictureMetadataProc getMetadata, LPCSTR buf, LONG_PTR len, UINT flag) {
  Metadata answer;
  HLOCAL sentinel = reinterpret_cast<HLOCAL>(static_cast<uintptr_t>(0x5a5a5a50));
  HLOCAL meta = sentinel;
  answer.result = getMetadata(buf, len, flag, &meta);
  answer.untouched = meta == sentinel;
  if (answer.result == 0 && !answer.untouched && meta) {
    answer.block = BlockBytes(meta);
    LocalFree(meta);
  }
  return answer;
}

// The metadata lines of the dump, and the block in its own file.
bool DumpMetadata(FILE* out, const char* outPath, GetPictureMetadataProc getMetadata, const char* image,
                  size_t imageSize, const char* imagePath, long offset, bool flag0) {
  LONG_PTR size = static_cast<LONG_PTR>(imageSize);
  Metadata first = AskMetadata(getMetadata, image, size, 1);
  std::fprintf(out, "meta=%d\nmeta_untouched=%d\nmeta_bytes=%u\n", first.result, first.untouched ? 1 : 0,
               static_cast<unsigned>(first.block.size()));
  unsigned long long before = BusyHeapBytes();
  bool same = false;
  {
    Metadata again = AskMetadata(getMetadata, image, size, 1);
    same = again.result == first.result && again.block == first.block;
  }
  unsigned long long after = BusyHeapBytes();
  std::fprintf(out, "meta_leak_bytes=%lld\nmeta_second_same=%d\n", static_cast<long long>(after - before),
               same ? 1 : 0);
  if (flag0) {
    Metadata byName = AskMetadata(getMetadata, imagePath, offset, 0);
    std::fprintf(out, "meta_flag0=%d\nmeta_flag0_same=%d\n", byName.result, byName.block == first.block ? 1 : 0);
  }
  std::string metaPath = std::string(outPath) + ".meta";
  FILE* file = std::fopen(metaPath.c_str(), "wb");
  if (!file) return false;
  std::fwrite(first.block.data(), 1, first.block.size(), file);
  return std::fclose(file) == 0;
}

int Info(const char* pluginPath, const char* outPath) {
  HMODULE module = LoadLibraryExA(pluginPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return 2;
  GetPluginInfoProc getInfo = Lookup<GetPluginInfoProc>(module, "GetPluginInfo");
  FILE* out = std::fopen(outPath, "wb");
  if (!out || !getInfo) {
    if (out) std::fclose(out);
    FreeLibrary(module);
    return 2;
  }
  for (int number = 0; number < 8; ++number) {
    char buf[256];
    std::memset(buf, 0x55, sizeof(buf));
    int length = getInfo(number, buf, sizeof(buf));
    std::fprintf(out, "info.%d=%d:%s\n", number, length, Hex(buf, length).c_str());
  }
  // A buffer too short for the text: 4 bytes and the zero.
  char small[8];
  std::memset(small, 0x55, sizeof(small));
  int length = getInfo(1, small, 5);
  std::fprintf(out, "info.short=%d:%s\n", length, Hex(small, 6).c_str());
  std::fprintf(out, "info.none=%d\n", getInfo(1, nullptr, 0));
  std::fprintf(out, "end\n");
  std::fclose(out);
  FreeLibrary(module);
  return 0;
}

int Decode(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* pluginPath = argv[0];
  const char* imagePath = argv[1];
  const char* outPath = argv[2];
  long offset = 0;
  bool flag0 = false;
  int cancelAt = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--offset") == 0 && i + 1 < argc) {
      offset = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--flag0") == 0) {
      flag0 = true;
    } else if (std::strcmp(argv[i], "--cancel-at") == 0 && i + 1 < argc) {
      cancelAt = std::atoi(argv[++i]);
    } else {
      return 2;
    }
  }
  std::vector<char> file;
  if (!ReadFileBytes(imagePath, &file) || offset < 0 || static_cast<size_t>(offset) > file.size()) return 2;
  size_t imageSize = file.size() - static_cast<size_t>(offset);
  HighBlock image(imageSize);
  // Real hosts hand at least 2 KB of head; the rest is zero.
  HighBlock head(imageSize < 4096 ? 4096 : imageSize);
  HighBlock logs(3 * sizeof(ProgressLog));
  if (!image.Placed() || !head.Placed() || !logs.Placed()) {
    std::fprintf(stderr, "spi_decode: no memory above 4 GB for the plug-in's inputs\n");
    return 2;
  }
  if (imageSize) {
    std::memcpy(image.Data(), file.data() + offset, imageSize);
    std::memcpy(head.Data(), file.data() + offset, imageSize);
  }

  HMODULE module = LoadLibraryExA(pluginPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return 2;
  IsSupportedProc isSupported = Lookup<IsSupportedProc>(module, "IsSupported");
  GetPictureProc getPicture = Lookup<GetPictureProc>(module, "GetPicture");
  if (!isSupported || !getPicture) {
    FreeLibrary(module);
    return 2;
  }
  FILE* out = std::fopen(outPath, "wb");
  if (!out) {
    FreeLibrary(module);
    return 2;
  }
  std::fprintf(out, "supported_head=%d\n",
               isSupported(imagePath, reinterpret_cast<DWORD_PTR>(head.Data())));

  HANDLE handle = CreateFileA(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    SetFilePointer(handle, offset, nullptr, FILE_BEGIN);
    int supported = isSupported(imagePath, reinterpret_cast<DWORD_PTR>(handle));
    DWORD position = SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
    std::fprintf(out, "supported_handle=%d\npointer_kept=%d\n", supported,
                 position == static_cast<DWORD>(offset) ? 1 : 0);
    CloseHandle(handle);
  }

  ProgressLog& log = *new (logs.Data()) ProgressLog;
  log.cancelAt = cancelAt;
  Picture picture;
  LONG_PTR size = static_cast<LONG_PTR>(imageSize);
  SIZE_T touchedBefore = TouchedBytes(false);
  picture.result = getPicture(image.Data(), size, 1, &picture.info, &picture.bits, AsFarProc(CountProgress),
                              reinterpret_cast<LONG_PTR>(&log));
  // At most what the call touched: the process's peak since it started, over what it held
  // before the call.
  SIZE_T peak = TouchedBytes(true);
  std::fprintf(out, "picture=%d\n", picture.result);
  std::fprintf(out, "peak_rise_bytes=%llu\n",
               static_cast<unsigned long long>(peak > touchedBefore ? peak - touchedBefore : 0));
  std::fprintf(out, "outputs_null=%d\n", picture.info == nullptr && picture.bits == nullptr ? 1 : 0);
  std::fprintf(out, "progress_calls=%d\nprogress_first=%d/%d\nprogress_last=%d/%d\nprogress_ordered=%d\n",
               log.calls, log.firstNum, log.firstDenom, log.lastNum, log.lastDenom, log.ordered ? 1 : 0);
  std::string header = BlockBytes(picture.info);
  std::string bits = BlockBytes(picture.bits);
  std::fprintf(out, "header_bytes=%u\npixel_bytes=%u\n", static_cast<unsigned>(header.size()),
               static_cast<unsigned>(bits.size()));

  // The same call again, measured: whatever it leaves in any heap once its blocks are
  // freed is a leak.
  {
    ProgressLog& again = *new (logs.Data() + sizeof(ProgressLog)) ProgressLog;
    again.cancelAt = cancelAt;
    unsigned long long before = BusyHeapBytes();
    int secondResult = 0;
    bool secondSame = false;
    {
      Picture second;
      second.result = getPicture(image.Data(), size, 1, &second.info, &second.bits, AsFarProc(CountProgress),
                                 reinterpret_cast<LONG_PTR>(&again));
      secondResult = second.result;
      // The copies made to compare are gone again before the heaps are walked.
      secondSame = BlockBytes(second.info) == header && BlockBytes(second.bits) == bits;
    }
    unsigned long long after = BusyHeapBytes();
    std::fprintf(out, "heap_bytes=%llu\nleak_bytes=%lld\n", before, static_cast<long long>(after - before));
    // A measured call that ended differently from the first measured nothing.
    std::fprintf(out, "second_picture=%d\nsecond_same=%d\n", secondResult, secondSame ? 1 : 0);
  }

  if (flag0) {
    ProgressLog& other = *new (logs.Data() + 2 * sizeof(ProgressLog)) ProgressLog;
    Picture byName;
    byName.result = getPicture(imagePath, offset, 0, &byName.info, &byName.bits, AsFarProc(CountProgress),
                               reinterpret_cast<LONG_PTR>(&other));
    bool same = BlockBytes(byName.info) == header && BlockBytes(byName.bits) == bits;
    std::fprintf(out, "flag0=%d\nflag0_same=%d\n", byName.result, same ? 1 : 0);
  }
  GetPictureMetadataProc getMetadata = Lookup<GetPictureMetadataProc>(module, "GetPictureMetadata");
  std::fprintf(out, "meta_export=%d\n", getMetadata ? 1 : 0);
  if (getMetadata && picture.result == 0 &&
      !DumpMetadata(out, outPath, getMetadata, image.Data(), imageSize, imagePath, offset, flag0)) {
    std::fclose(out);
    FreeLibrary(module);
    return 2;
  }
  std::fprintf(out, "end\n");
  std::fwrite(header.data(), 1, header.size(), out);
  std::fwrite(bits.data(), 1, bits.size(), out);
  int closed = std::fclose(out);
  FreeLibrary(module);
  return closed == 0 ? 0 : 2;
}

int Run(std::vector<char*> args) {
  if (args.size() == 3 && std::strcmp(args[0], "--info") == 0) return Info(args[1], args[2]);
  return Decode(static_cast<int>(args.size()), args.data());
}

int RunList(const char* listPath) {
  std::vector<char> text;
  if (!ReadFileBytes(listPath, &text)) return 2;
  text.push_back('\0');
  int status = 0;
  char* line = text.data();
  while (*line) {
    char* end = std::strchr(line, '\n');
    if (end) *end = '\0';
    std::vector<char*> args;
    for (char* field = line; field;) {
      char* tab = std::strchr(field, '\t');
      if (tab) *tab = '\0';
      size_t length = std::strlen(field);
      if (length && field[length - 1] == '\r') field[length - 1] = '\0';
      if (*field) args.push_back(field);
      field = tab ? tab + 1 : nullptr;
    }
    if (!args.empty() && Run(args) != 0) {
      std::fprintf(stderr, "failed: %s\n", args.size() > 1 ? args[1] : args[0]);
      status = 2;
    }
    if (!end) break;
    line = end + 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return RunList(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: spi_decode <plugin.spi> <image> <out.dib> [--offset N] [--flag0] [--cancel-at K]\n");
    return 2;
  }
  return Run(std::vector<char*>(argv + 1, argv + argc));
}
