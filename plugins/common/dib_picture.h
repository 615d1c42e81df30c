// What a decoding core of ours works with: the file's bytes in, a DIB out. No Win32 here:
// the blocks come from an allocator the caller hands in, progress goes to a plain
// callback, so the same cores run inside the .spi shells and in native test programs.
#pragma once

#include <cstddef>
#include <cstdint>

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
// before anything is allocated. 1 GB: a 32-bit host holds such a block beside the file it
// was read from and the run's copy (16000x12000 at 24 bits is 576 MB).
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;

// The 40-byte DIB header as it lies in memory (little-endian, no padding).
struct DibHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(DibHeader) == 40, "a DIB header is 40 bytes");

struct DibColor {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

enum DibCompression : uint32_t {
  kDibRgb = 0,
  kDibRle8 = 1,
  kDibRle4 = 2,
  kDibBitfields = 3,
};

// Where a picture's two blocks come from.
class BlockAllocator {
 public:
  // A zero-filled writable block of `bytes`, or null when memory runs out.
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Free(void* block) = 0;

 protected:
  ~BlockAllocator() = default;
};

// Head bytes of a file as IsSupported gets them.
struct Head {
  const uint8_t* data;
  size_t size;
};
typedef bool (*HeadTest)(const Head& head);

// Reports progress to the host's callback (which may be null).
class Progress {
 public:
  // True asks the decoder to stop.
  typedef bool (*Callback)(int num, int denom, void* context);
  explicit Progress(Callback callback = nullptr, void* context = nullptr)
      : callback_(callback), context_(context) {}
  // True when the host asks to stop.
  bool Report(int num, int denom);
  // For row loops: reports at the first row, every 32 rows and at the last.
  bool Row(uint32_t done, uint32_t total);

 private:
  Callback callback_;
  void* context_;
};

// The two blocks of a picture, freed unless released.
class DibPicture {
 public:
  explicit DibPicture(BlockAllocator* allocator) : allocator_(allocator) {}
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
  int Create(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colors);

  BlockAllocator* Allocator() const { return allocator_; }
  DibHeader* Header() const { return static_cast<DibHeader*>(header_); }
  uint8_t* HeaderBytes() const { return static_cast<uint8_t*>(header_); }
  DibColor* Colors() const { return reinterpret_cast<DibColor*>(HeaderBytes() + sizeof(DibHeader)); }
  uint8_t* Pixels() const { return static_cast<uint8_t*>(pixels_); }
  size_t HeaderSize() const { return headerSize_; }
  size_t PixelSize() const { return pixelSize_; }
  uint32_t Stride() const { return stride_; }
  // Row `y` counted from the top of a picture made by Create.
  uint8_t* RowFromTop(uint32_t y) const { return Pixels() + size_t{stride_} * (height_ - 1 - y); }

  // For an 8-bit picture made by Create: raises the header's colour count to cover the
  // highest index its rows use. The entries added are still zero: black.
  void CoverIndices();

  // For an 8-bit picture made by Create whose entry i has the opacity alpha[i]: when a
  // pixel uses an entry below 255, the picture becomes a 32-bit one with straight alpha
  // (blue, green, red, alpha: the entry's colour and opacity); otherwise it stays as it
  // is. kOutOfMemory, the picture unchanged, when the new one cannot be made.
  int ApplyPaletteAlpha(const uint8_t (&alpha)[256]);

  // Gives both blocks to the caller, who frees them with the allocator's Free.
  void Release(void** header, void** pixels);

  // Frees this picture's blocks and takes over those of `other` (made with the same
  // allocator), which is left empty.
  void Replace(DibPicture* other);

 private:
  void FreeBlocks();

  BlockAllocator* allocator_;
  void* header_ = nullptr;
  void* pixels_ = nullptr;
  size_t headerSize_ = 0;
  size_t pixelSize_ = 0;
  uint32_t stride_ = 0;
  uint32_t height_ = 0;
};

// Bytes in one row of `width` pixels at `bitCount` bits, padded to 32-bit words.
uint64_t RowStride(uint32_t width, uint16_t bitCount);

// A decoder: fills `picture` from the file's bytes and returns a Result.
typedef int (*Decoder)(const uint8_t* data, size_t size, DibPicture* picture, Progress* progress);

}  // namespace spi
