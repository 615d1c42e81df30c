// The image data of a non-interlaced PNG (the zlib stream of its IDAT chunks), made from
// rows in PNG's own sample order without touching a file.
//
// Each row is filtered as libpng chooses by default: for 8-bit and deeper colour each of
// the five filters is tried and the one whose bytes, read as signed, have the least sum of
// absolute values wins; palette and low-bit rows are left unfiltered. The filtered rows
// are deflated by libdeflate, each strip at the level its own data chooses (see kPngFastLevel).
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
  // libdeflate's level for every strip; 0: each strip's data chooses (the writer's way).
  int level = 0;
};

// The levels a strip chooses between, by compressing its first kPngSampleBytes at both
// (PngStrip::Compress). libdeflate's level 1 finds fewer short matches than its lazy
// levels, and on film grain and sensor noise short matches cost more than the literals
// they replace: there level 1 is about zlib's level 6 with Z_FILTERED (libpng's way),
// where levels 2 to 9 are 0.6-0.9% larger. Elsewhere level 7 is the smaller.
//
// Measured natively with bench/png-strips on the benchmark corpus, one core, against
// libpng's zlib stream (level 6, Z_FILTERED for filtered rows; its filtering not counted,
// ours and the walk counted) and against all strips at level 6 (the JPEGs decoded by
// Pillow):
// - the 24 photos as BMPs (film grain): 0.10% smaller than zlib's (level 6: 0.76%
//   larger) in 0.35 of its time (5.2 s against 14.8 s; level 6: 6.7 s); 418 of 432
//   strips take level 1;
// - the same photos decoded from their JPEGs: 1.9% smaller (level 6: 1.7%) in half of
//   zlib's time (7.8 s against 15.6 s; level 6: 6.6 s); 408 of 432 strips take level 7;
// - the palette screens 2.8% smaller (level 6: 1.3% larger) in 0.65 of zlib's time, the
//   grey scans 2.0% smaller (level 6: 1.9%) in half of it.
// 5 of the 96 (the 48 pictures from BMP and from JPEG) are larger than zlib's, grainy
// photos, by at most 0.34%; level 10 would make them smaller, at about zlib's time.
// Level 6 in place of 7 saves a tenth of the time on the JPEG-decoded photos and leaves
// the palette screens 1.3% larger.
constexpr int kPngFastLevel = 1;
constexpr int kPngStrongLevel = 7;
constexpr size_t kPngSampleBytes = 64u << 10;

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
  int Level() const { return level_; }  // the level it was compressed at

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint32_t adler_ = 1;
  uint64_t filtered_ = 0;
  int level_ = 0;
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
