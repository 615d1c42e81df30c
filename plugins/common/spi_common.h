// Plumbing that every input plug-in of ours shares: the information texts, the head test
// of IsSupported, the input of GetPicture, the DIB blocks it hands back and the progress
// calls. A plug-in supplies only its head test and its decoder.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "common/holders.h"

namespace spi {

// GetPicture's answers.
enum Result : int {
  kOk = 0,
  kNotImplemented = -1,
  kCancelled = 1,
  kUnknownFormat = 2,
  kBrokenData = 3,
  kOutOfMemory = 4,
  kMemoryError = 5,
  kReadError = 6,
  kInternalError = 8,
};

// No picture may need more pixel bytes than this; larger ones are refused as out of memory
// before anything is allocated.
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 28;

// Copies texts[infono] into buf (at most buflen - 1 bytes, then a zero byte) and returns
// the number of bytes copied without the zero. 0 for an unknown number, a null buffer or
// a length below 1.
int CopyInfoText(const char* const* texts, int count, int infono, LPSTR buf, int buflen);

// Head bytes of a file as IsSupported gets them.
struct Head {
  const BYTE* data;
  DWORD size;
};
typedef bool (*HeadTest)(const Head& head);

// IsSupported: when the high word of dw is 0, dw is a file handle and the head is read
// from its current position, which is restored afterwards; otherwise dw points to at
// least 2 KB of the file's first bytes. 1 when `test` accepts the head, else 0.
int IsSupportedHead(DWORD dw, HeadTest test);

// Reports progress to the host's callback (which may be null).
class Progress {
 public:
  Progress(FARPROC callback, LONG data);
  // True when the host asks to stop.
  bool Report(int num, int denom);
  // For row loops: reports at the first row, every 32 rows and at the last.
  bool Row(uint32_t done, uint32_t total);

 private:
  typedef int(WINAPI* Callback)(int num, int denom, LONG data);
  Callback callback_;
  LONG data_;
};

// The two LocalAlloc(LMEM_MOVEABLE) blocks of a picture, locked while it is built, freed
// unless handed over.
class DibPicture {
 public:
  DibPicture() = default;
  ~DibPicture();
  DibPicture(const DibPicture&) = delete;
  DibPicture& operator=(const DibPicture&) = delete;

  // Zero-filled blocks of the given sizes. kOutOfMemory when either cannot be had or the
  // pixel block exceeds kMaxPixelBytes.
  int Allocate(uint64_t headerBytes, uint64_t pixelBytes);

  // A bottom-up BI_RGB picture with a 40-byte header and `colors` table entries (room for
  // 256 is kept at 8 bits or fewer, so that readers of a full table stay inside the
  // block). kBrokenData for a size of 0; kOutOfMemory when the rows exceed kMaxPixelBytes
  // or memory runs out.
  int Create(uint32_t width, uint32_t height, WORD bitCount, DWORD colors);

  BITMAPINFOHEADER* Header() const { return static_cast<BITMAPINFOHEADER*>(header_); }
  BYTE* HeaderBytes() const { return static_cast<BYTE*>(header_); }
  RGBQUAD* Colors() const { return reinterpret_cast<RGBQUAD*>(HeaderBytes() + sizeof(BITMAPINFOHEADER)); }
  BYTE* Pixels() const { return static_cast<BYTE*>(pixels_); }
  uint32_t Stride() const { return stride_; }
  // Row `y` counted from the top of a picture made by Create.
  BYTE* RowFromTop(uint32_t y) const { return Pixels() + size_t{stride_} * (height_ - 1 - y); }

  // Unlocks both blocks and gives them to the host.
  void HandOver(HLOCAL* info, HLOCAL* bits);

 private:
  void Unlock();

  UniqueLocalBlock headerBlock_;
  UniqueLocalBlock pixelBlock_;
  void* header_ = nullptr;
  void* pixels_ = nullptr;
  uint32_t stride_ = 0;
  uint32_t height_ = 0;
};

// Bytes in one row of `width` pixels at `bitCount` bits, padded to 32-bit words.
uint64_t RowStride(uint32_t width, WORD bitCount);

// A decoder: fills `picture` from the file's bytes and returns a Result.
typedef int (*Decoder)(const BYTE* data, size_t size, DibPicture* picture, Progress* progress);

// GetPicture: flag & 7 == 0: buf is a file name and len the offset of the picture in it;
// 1: buf holds the file, len bytes. The outputs are set only on success.
int GetPictureWith(LPCSTR buf, LONG len, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                   LONG data, Decoder decoder);

}  // namespace spi
