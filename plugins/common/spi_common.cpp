#include "spi_common.h"

#include <cstring>

#include "common/holders.h"

namespace spi {

namespace {

// Enough for every head test of ours; real hosts hand at least 2 KB.
constexpr DWORD kHeadBytes = 2048;

// Files larger than this are not read into memory at all.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

template <typename To>
To FunctionCast(FARPROC proc) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(proc));
}

// Reads `size` bytes at the handle's current position; the position is put back.
bool ReadHeadFromHandle(HANDLE file, BYTE* head, DWORD* size) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return false;
  DWORD got = 0;
  BOOL read = ReadFile(file, head, *size, &got, nullptr);
  BOOL restored = SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  if (!read || !restored) return false;
  *size = got;
  return true;
}

// The file from `offset` to its end, in a process-heap block.
int ReadWholeFile(LPCSTR name, LONG_PTR offset, UniqueHeapBlock* block, size_t* size) {
  if (offset < 0) return kReadError;
  UniqueFile file(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return kReadError;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file.Get(), &length)) return kReadError;
  if (length.QuadPart < offset) return kReadError;
  uint64_t rest = static_cast<uint64_t>(length.QuadPart) - static_cast<uint64_t>(offset);
  if (rest > kMaxFileBytes) return kOutOfMemory;
  if (rest == 0) return kUnknownFormat;
  LARGE_INTEGER start;
  start.QuadPart = offset;
  if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN)) return kReadError;
  block->Reset(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(rest)));
  if (!block->Valid()) return kOutOfMemory;
  BYTE* out = static_cast<BYTE*>(block->Get());
  size_t done = 0;
  while (done < rest) {
    DWORD want = static_cast<DWORD>(rest - done > (1u << 24) ? (1u << 24) : rest - done);
    DWORD got = 0;
    if (!ReadFile(file.Get(), out + done, want, &got, nullptr) || got == 0) return kReadError;
    done += got;
  }
  *size = done;
  return kOk;
}

// Moveable local blocks, kept locked while the picture is built; the host gets their
// handles unlocked.
class LocalBlocks : public BlockAllocator {
 public:
  void* Allocate(size_t bytes) override {
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, bytes);
    if (!block) return nullptr;
    void* data = LocalLock(block);
    if (!data) LocalFree(block);
    return data;
  }

  void Free(void* data) override { LocalFree(Unlock(data)); }

  // The handle of a locked block, unlocked.
  static HLOCAL Unlock(void* data) {
    HLOCAL block = LocalHandle(data);
    LocalUnlock(block);
    return block;
  }
};

typedef int(WINAPI* HostCallback)(int num, int denom, LONG_PTR data);

struct HostProgress {
  HostCallback callback;
  LONG_PTR data;
};

bool CallHost(int num, int denom, void* context) {
  HostProgress* host = static_cast<HostProgress*>(context);
  return host->callback(num, denom, host->data) != 0;
}

// The bytes GetPicture and GetPictureMetadata work on: the file read into `fileBlock`
// (flag 0) or the caller's memory (flag 1).
int InputBytes(LPCSTR buf, LONG_PTR len, UINT flag, UniqueHeapBlock* fileBlock, const BYTE** bytes, size_t* size) {
  switch (flag & 7) {
    case 0: {
      int result = ReadWholeFile(buf, len, fileBlock, size);
      if (result != kOk) return result;
      *bytes = static_cast<const BYTE*>(fileBlock->Get());
      return kOk;
    }
    case 1:
      if (len <= 0) return kUnknownFormat;
      *bytes = reinterpret_cast<const BYTE*>(buf);
      *size = static_cast<size_t>(len);
      return kOk;
    default:
      return kNotImplemented;
  }
}

}  // namespace

int CopyInfoText(const char* const* texts, int count, int infono, LPSTR buf, int buflen) {
  if (!buf || buflen < 1 || infono < 0 || infono >= count) return 0;
  size_t length = std::strlen(texts[infono]);
  size_t room = static_cast<size_t>(buflen) - 1;
  if (length > room) length = room;
  std::memcpy(buf, texts[infono], length);
  buf[length] = '\0';
  return static_cast<int>(length);
}

int IsSupportedHead(DWORD_PTR dw, HeadTest test) {
  if ((dw >> 16) != 0) {
    Head head = {reinterpret_cast<const uint8_t*>(dw), kHeadBytes};
    return test(head) ? 1 : 0;
  }
  BYTE bytes[kHeadBytes];
  DWORD size = kHeadBytes;
  HANDLE file = reinterpret_cast<HANDLE>(dw);
  if (!ReadHeadFromHandle(file, bytes, &size)) return 0;
  std::memset(bytes + size, 0, kHeadBytes - size);
  Head head = {bytes, size};
  return test(head) ? 1 : 0;
}

int GetPictureWith(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* info, HLOCAL* bits,
                   FARPROC progress, LONG_PTR data, Decoder decoder) {
  if (!buf || !info || !bits) return kInternalError;
  UniqueHeapBlock fileBlock;
  const BYTE* bytes = nullptr;
  size_t size = 0;
  int read = InputBytes(buf, len, flag, &fileBlock, &bytes, &size);
  if (read != kOk) return read;
  HostProgress host = {FunctionCast<HostCallback>(progress), data};
  Progress reporter(host.callback ? CallHost : nullptr, &host);
  LocalBlocks blocks;
  DibPicture picture(&blocks);
  int result = decoder(bytes, size, &picture, &reporter);
  if (result != kOk) return result;
  void* header = nullptr;
  void* pixels = nullptr;
  picture.Release(&header, &pixels);
  *info = LocalBlocks::Unlock(header);
  *bits = LocalBlocks::Unlock(pixels);
  return kOk;
}

int GetMetadataWith(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* meta, MetadataReader reader) {
  if (!reader) return kNotImplemented;
  if (!buf || !meta) return kInternalError;
  UniqueHeapBlock fileBlock;
  const BYTE* bytes = nullptr;
  size_t size = 0;
  int read = InputBytes(buf, len, flag, &fileBlock, &bytes, &size);
  if (read != kOk) return read;
  MetadataBlocks blocks;
  reader(bytes, size, &blocks);
  size_t packed = PackedMetadataBytes(blocks);
  if (packed == 0) return kNotImplemented;
  UniqueLocalBlock block(LocalAlloc(LMEM_MOVEABLE, packed));
  if (!block.Valid()) return kOutOfMemory;
  void* out = LocalLock(block.Get());
  if (!out) return kMemoryError;
  PackMetadata(blocks, static_cast<uint8_t*>(out));
  LocalUnlock(block.Get());
  *meta = block.Release();
  return kOk;
}

}  // namespace spi
