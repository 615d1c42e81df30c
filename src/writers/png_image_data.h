// The image data of a non-interlaced PNG (the zlib stream of its IDAT chunks), made from
// rows in PNG's own sample order without touching a file.
//
// Each row is filtered as libpng chooses by default: for 8-bit and deeper colour each of
// the five filters is tried and the one whose bytes, read as signed, have the least sum of
// absolute values wins; palette and low-bit rows are left unfiltered. The filtered rows
// are deflated by libdeflate at level 6 (see PngDataLayout::level).
//
// A large picture is cut into strips (PlanStrips) that can be compressed on different
// threads at once and are joined into the one stream. The strips depend on the picture
// alone, never on how many threads share them, so the bytes are always the same.
#pragma once

#include <cstddef>
#include <cstdint>

enum : unsigned {
  kPngFilterNone = 1,
  kPngFilterSub = 2,
  kPngFilterUp = 4,
  kPngFilterAverage = 8,
  kPngFilterPaeth = 16,
};

struct PngDataLayout {
  uint32_t height = 0;
  size_t rowBytes = 0;       // one row's samples, without its filter byte
  uint32_t pixelBytes = 1;   // how far back Sub, Average and Paeth look: one pixel, at least a byte
  bool chooseFilters = false;  // false: every row filter None
  // The filters tried, as libpng narrows them: a picture one row high tries None and Sub,
  // one pixel wide None and Up.
  unsigned filters = kPngFilterNone;
  // libdeflate's level. Measured natively against libpng's zlib at level 6 (Z_FILTERED
  // for filtered rows, as libpng does) with bench/png-strips on the benchmark corpus: its
  // 24 photos as BMPs (with film grain) come out 0.75% larger in a third of the time
  // (7.6 s against 23.4 s), decoded from their JPEGs 1.8% smaller in a third, the palette
  // pictures 1.8% smaller at 2.4 times the speed. Levels 7 to 9 leave the grainy photos
  // 0.72% larger; 10 makes them 0.7% smaller but is slower than zlib on the JPEG-decoded
  // ones (8.1 s against 6.4 s for six of them).
  int level = 6;
};

// The layout of a picture of `bitsPerPixel` (1, 2, 4, 8 for palette; 24 or 32 for 8-bit
// RGB and RGBA). False when the filtered data would not fit in memory's sizes.
bool DescribePngData(uint32_t width, uint32_t height, int bitsPerPixel, bool palette,
                     PngDataLayout* layout);

// Filtered rows are 1 + rowBytes bytes: the filter type, then the filtered samples.
inline uint64_t FilteredBytes(const PngDataLayout& layout, uint32_t rows) {
  return static_cast<uint64_t>(rows) * (layout.rowBytes + 1);
}

// Filters one row into `out` (1 + rowBytes bytes). `previous` is the row above it, null for
// the top row (filters then see a row of zeros, as libpng's do). `work` holds 4 * rowBytes
// bytes for the candidates.
void FilterRow(const PngDataLayout& layout, const uint8_t* row, const uint8_t* previous,
               uint8_t* work, uint8_t* out);

// Pictures whose filtered data is larger than this are cut into strips of about
// kPngStripBytes of filtered data each.
constexpr uint64_t kPngSplitAbove = 4u << 20;
constexpr uint64_t kPngStripBytes = 1u << 20;

struct PngStrips {
  uint32_t rows = 0;   // rows in each strip; the last one may have fewer
  uint32_t count = 0;  // 0 only for a picture without rows
};

PngStrips PlanStrips(const PngDataLayout& layout);

// Where the rows come from: shared by every thread working on one picture.
class PngRowSource {
 public:
  virtual ~PngRowSource() = default;
  // Bytes of scratch memory Row needs.
  virtual size_t ScratchBytes() const = 0;
  // Row `top` (0: the top row) in PNG's sample order, rowBytes long: a pointer to where the
  // row is kept, or into `scratch`, which it may fill. Safe to call from several threads
  // at once with different scratch memory.
  virtual const uint8_t* Row(uint32_t top, uint8_t* scratch) const = 0;
};

// One strip's part of the stream: raw deflate blocks. A strip that is not the picture's
// last ends on a byte boundary after an empty stored block, with no block marked final,
// so that the next strip's blocks follow it directly.
//
// Measured natively (bench/png-strips) on the corpus' 24 photos, one core, 1 MiB strips:
// libdeflate's strips joined this way 12.4 s with the filtering (0.9 s) and the walk
// over their block headers (2.3 s), 0.009% larger than one libdeflate stream; zlib's
// strips each primed with the 32 KiB before it and sync-flushed (as pigz does) 25.3 s
// without the filtering, the size of libpng's stream (0.76% smaller).
class PngStrip {
 public:
  PngStrip() = default;
  ~PngStrip();
  PngStrip(const PngStrip&) = delete;
  PngStrip& operator=(const PngStrip&) = delete;

  // Filters and compresses strip `index` of `strips`. False when there is no memory for
  // it (or the compressed data cannot be joined, which libdeflate never gives).
  bool Compress(const PngDataLayout& layout, const PngStrips& strips, uint32_t index,
                const PngRowSource& source);
  // Gives the memory back; the strip is empty again.
  void Clear();

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  uint32_t Adler() const { return adler_; }          // of the strip's filtered bytes
  uint64_t FilteredSize() const { return filtered_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint32_t adler_ = 1;
  uint64_t filtered_ = 0;
};

// The zlib stream is kPngStreamHead, the strips in order, then the check value of all
// filtered data as four bytes (PngStreamTail).
constexpr uint8_t kPngStreamHead[2] = {0x78, 0x9C};  // deflate, 32 KiB window, level 6

// Adds a strip's check value to the one of the strips before it (1 before the first).
uint32_t CombineAdler(uint32_t before, const PngStrip& strip);
void PngStreamTail(uint32_t adler, uint8_t tail[4]);

// For a raw deflate stream that ends with its final block: the bit where that block's
// header starts and the bit just past its end-of-block code, found by walking every
// block. False when the data is not such a stream.
bool FindFinalDeflateBlock(const uint8_t* data, size_t size, uint64_t* finalHeaderBit,
                           uint64_t* endBit);
