#include "writers/png_image_data.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A row maker: deterministic bytes that make each filter win somewhere.
enum class Pattern {
  Noise,       // nothing predicts it: None
  LeftRamp,    // each pixel a step from its left: Sub
  Columns,     // each row its upper neighbour plus noise-free structure: Up
  Smooth,      // gradients both ways: Average or Paeth
  Edges,       // blocks with hard edges: Paeth
  Constant,    // all bytes alike
  Grain,       // Smooth with noise over it, as film grain or a sensor's
};

uint32_t Next(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 16;
}

Bytes MakeRows(Pattern pattern, size_t rowBytes, uint32_t height, uint32_t seed) {
  Bytes rows(rowBytes * height);
  Bytes column(rowBytes);
  for (size_t i = 0; i < rowBytes; ++i) column[i] = static_cast<uint8_t>(Next(&seed));
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &rows[y * rowBytes];
    for (size_t i = 0; i < rowBytes; ++i) {
      uint8_t v = 0;
      switch (pattern) {
        case Pattern::Noise: v = static_cast<uint8_t>(Next(&seed)); break;
        case Pattern::LeftRamp: v = static_cast<uint8_t>(i * 3 + y * 101 + (Next(&seed) % 2)); break;
        case Pattern::Columns: v = static_cast<uint8_t>(column[i] + (Next(&seed) % 3)); break;
        case Pattern::Smooth: v = static_cast<uint8_t>((i * 7 + y * 5) / 4 + (i * y) / 64); break;
        case Pattern::Edges:
          v = static_cast<uint8_t>(((i / 7 + y / 5) % 3) * 70 + (i % 3) * 20 + y);
          break;
        case Pattern::Constant: v = 0x5A; break;
        case Pattern::Grain:
          v = static_cast<uint8_t>((i * 7 + y * 5) / 4 + (i * y) / 64 + Next(&seed) % 32);
          break;
      }
      row[i] = v;
    }
  }
  return rows;
}

// The filtered rows libpng itself makes for `rows` with its default filter choice at its
// default level (zlib), read back out of the file's IDAT chunks.
struct MemoryFile {
  Bytes bytes;
};

void WriteToMemory(png_structp png, png_bytep data, size_t size) {
  auto* file = static_cast<MemoryFile*>(png_get_io_ptr(png));
  file->bytes.insert(file->bytes.end(), data, data + size);
}

void FlushNothing(png_structp) {}

// libpng's setjmp with plain locals only.
bool LibpngWrite(uint32_t width, uint32_t height, int bitDepth, int colorType,
                 const uint8_t* rows, size_t rowBytes, MemoryFile* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, WriteToMemory, FlushNothing);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256] = {};
    png_set_PLTE(png, info, palette, 1 << bitDepth);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rows + y * rowBytes));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Inflates a zlib stream (`windowBits` 15) or raw deflate (-15) that ends where the data
// does; false for anything else or more than `want` bytes.
bool Inflate(const Bytes& stream, size_t want, Bytes* out, int windowBits = 15) {
  out->assign(want + 1, 0);
  z_stream z = {};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int result = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END && z.avail_in == 0 && out->size() <= want;
}

bool LibpngFilteredRows(const MemoryFile& file, size_t want, Bytes* filtered) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= file.bytes.size();) {
    uint32_t length = Big32(&file.bytes[at]);
    if (std::memcmp(&file.bytes[at + 4], "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.bytes.begin() + at + 8, file.bytes.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  return Inflate(stream, want, filtered);
}

Bytes OurFilteredRows(const PngDataLayout& layout, const Bytes& rows) {
  Bytes filtered(FilteredBytes(layout, layout.height));
  Bytes work(4 * layout.rowBytes);
  for (uint32_t y = 0; y < layout.height; ++y) {
    const uint8_t* row = &rows[y * layout.rowBytes];
    FilterRow(layout, row, y ? row - layout.rowBytes : nullptr, work.data(),
              &filtered[y * (layout.rowBytes + 1)]);
  }
  return filtered;
}

TEST(PngImageData, FiltersAsLibpngChoosesForEveryKindOfRow) {
  struct Case {
    const char* name;
    int colorType;
    int bitDepth;
    int bitsPerPixel;
  } kinds[] = {
      {"RGB 8", PNG_COLOR_TYPE_RGB, 8, 24},
      {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 32},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 8},
      {"grey and alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 16},
      {"RGB 16", PNG_COLOR_TYPE_RGB, 16, 48},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, 16},
      {"grey 4 (unfiltered)", PNG_COLOR_TYPE_GRAY, 4, 4},
      {"grey 2 (unfiltered)", PNG_COLOR_TYPE_GRAY, 2, 2},
      {"grey 1 (unfiltered)", PNG_COLOR_TYPE_GRAY, 1, 1},
      {"palette 8 (unfiltered)", PNG_COLOR_TYPE_PALETTE, 8, 8},
      {"palette 4 (unfiltered)", PNG_COLOR_TYPE_PALETTE, 4, 4},
      {"palette 1 (unfiltered)", PNG_COLOR_TYPE_PALETTE, 1, 1},
  };
  const Pattern patterns[] = {Pattern::Noise, Pattern::LeftRamp, Pattern::Columns,
                              Pattern::Smooth, Pattern::Edges, Pattern::Constant};
  // One pixel wide or one row high: libpng tries fewer filters.
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 9}, {2, 9}, {5, 9}, {97, 9}, {97, 1}, {1, 1}};
  int chosen[5] = {};
  for (const Case& kind : kinds) {
    for (const auto& size : sizes) {
      for (Pattern pattern : patterns) {
        const uint32_t width = size.width, height = size.height;
        SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(width) + "x" +
                     std::to_string(height) + ", pattern " + std::to_string(static_cast<int>(pattern)));
        PngDataLayout layout;
        ASSERT_TRUE(DescribePngData(width, height, kind.bitsPerPixel,
                                    kind.colorType == PNG_COLOR_TYPE_PALETTE, &layout));
        EXPECT_EQ(layout.chooseFilters, kind.bitDepth >= 8 && kind.colorType != PNG_COLOR_TYPE_PALETTE);
        Bytes rows = MakeRows(pattern, layout.rowBytes, height, width * 31 + kind.bitsPerPixel);
        MemoryFile file;
        ASSERT_TRUE(LibpngWrite(width, height, kind.bitDepth, kind.colorType, rows.data(),
                                layout.rowBytes, &file));
        Bytes want;
        ASSERT_TRUE(LibpngFilteredRows(file, FilteredBytes(layout, height), &want));
        Bytes got = OurFilteredRows(layout, rows);
        ASSERT_EQ(got.size(), want.size());
        for (uint32_t y = 0; y < height; ++y) {
          size_t at = y * (layout.rowBytes + 1);
          EXPECT_TRUE(std::equal(got.begin() + at, got.begin() + at + layout.rowBytes + 1,
                                 want.begin() + at))
              << "row " << y << ": filter " << int(got[at]) << ", libpng's " << int(want[at]);
          ++chosen[want[at] % 5];
        }
      }
    }
  }
  // The rows made libpng choose every filter somewhere.
  for (int type = 0; type < 5; ++type) EXPECT_GT(chosen[type], 0) << "filter " << type;
}

TEST(PngImageData, StripsDependOnThePictureAlone) {
  const uint64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    int bitsPerPixel;
    PngStrips want;
  } cases[] = {
      {"no rows", 10, 0, 24, {0, 0}},
      {"one row", 1, 1, 24, {1, 1}},
      {"small photo", 640, 480, 24, {480, 1}},
      {"exactly the split size", 1023, 4096, 8, {4096, 1}},  // 4096 * 1024 bytes
      {"one row past it", 1023, 4097, 8, {820, 5}},
      {"3000x2000 photo", 3000, 2000, 24, {112, 18}},
      {"16000x12000 photo", 16000, 12000, 24, {22, 546}},
      {"2400x1800 palette", 2400, 1800, 8, {360, 5}},
      {"rows longer than a strip", 400000, 20, 24, {1, 20}},
      {"1-bit rows", 30000, 3000, 1, {273, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngDataLayout layout;
    ASSERT_TRUE(DescribePngData(c.width, c.height, c.bitsPerPixel, c.bitsPerPixel <= 8, &layout));
    PngStrips strips = PlanStrips(layout);
    EXPECT_EQ(strips.rows, c.want.rows);
    EXPECT_EQ(strips.count, c.want.count);
    if (strips.count > 1) {
      // Every strip but the last is full, the last is not empty, each about a MiB or one row.
      EXPECT_LT(static_cast<uint64_t>(strips.count - 1) * strips.rows, c.height);
      EXPECT_GE(static_cast<uint64_t>(strips.count) * strips.rows, c.height);
      EXPECT_TRUE(FilteredBytes(layout, strips.rows) <= MiB + layout.rowBytes || strips.rows == 1);
    }
  }
}

TEST(PngImageData, RefusesLayoutsPastMemory) {
  PngDataLayout layout;
  EXPECT_FALSE(DescribePngData(0xFFFFFFFF, 0xFFFFFFFF, 48, false, &layout));
  EXPECT_FALSE(DescribePngData(10, 10, 0, false, &layout));
}

class Rows : public PngRowSource {
 public:
  Rows(const Bytes& rows, size_t rowBytes) : rows_(rows), rowBytes_(rowBytes) {}
  size_t ScratchBytes() const override { return rowBytes_; }
  // Every other row through the scratch memory, as a converting source would.
  const uint8_t* Row(uint32_t top, uint8_t* scratch) const override {
    const uint8_t* row = &rows_[top * rowBytes_];
    if (top % 2 == 0) return row;
    std::memcpy(scratch, row, rowBytes_);
    return scratch;
  }

 private:
  const Bytes& rows_;
  size_t rowBytes_;
};

// The zlib stream of all strips, as the writer puts it into IDAT chunks.
bool JoinStrips(const PngDataLayout& layout, const PngRowSource& source, Bytes* stream,
                uint32_t* count, std::vector<int>* levels = nullptr) {
  PngStrips strips = PlanStrips(layout);
  *count = strips.count;
  stream->assign(kPngStreamHead, kPngStreamHead + 2);
  uint32_t adler = 1;
  PngStrip strip;
  for (uint32_t i = 0; i < strips.count; ++i) {
    if (!strip.Compress(layout, strips, i, source)) return false;
    if (levels) levels->push_back(strip.Level());
    stream->insert(stream->end(), strip.Data(), strip.Data() + strip.Size());
    adler = CombineAdler(adler, strip);
  }
  uint8_t tail[4];
  PngStreamTail(adler, tail);
  stream->insert(stream->end(), tail, tail + 4);
  return true;
}

TEST(PngImageData, StripsFormOneStreamOfTheFilteredRows) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    int bitsPerPixel;
    bool palette;
    Pattern pattern;
    uint32_t wantStrips;
  } cases[] = {
      {"small RGB, one strip", 300, 200, 24, false, Pattern::Smooth, 1},
      {"RGB noise in strips", 1200, 1300, 24, false, Pattern::Noise, 5},
      {"RGBA edges in strips", 1000, 1100, 32, false, Pattern::Edges, 5},
      {"palette ramp in strips", 2400, 1800, 8, true, Pattern::LeftRamp, 5},
      {"constant rows in strips", 2000, 2200, 8, false, Pattern::Constant, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngDataLayout layout;
    ASSERT_TRUE(DescribePngData(c.width, c.height, c.bitsPerPixel, c.palette, &layout));
    Bytes rows = MakeRows(c.pattern, layout.rowBytes, c.height, c.width);
    Rows source(rows, layout.rowBytes);
    Bytes stream;
    uint32_t count = 0;
    ASSERT_TRUE(JoinStrips(layout, source, &stream, &count));
    EXPECT_EQ(count, c.wantStrips);

    Bytes want = OurFilteredRows(layout, rows);
    Bytes got;
    ASSERT_TRUE(Inflate(stream, want.size(), &got)) << "zlib refuses the joined stream";
    EXPECT_TRUE(got == want) << "the stream does not inflate to the filtered rows";
    // The check value of the joined strips is the one of the whole data in one pass.
    uLong whole = adler32(1, want.data(), static_cast<uInt>(want.size()));
    EXPECT_EQ(Big32(&stream[stream.size() - 4]), whole);
  }
}

// Raw deflate of `data` by libdeflate at `level`.
size_t LibdeflateSize(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (!compressor) return 0;
  Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
  size_t size =
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  return size;
}

TEST(PngImageData, EachStripTakesTheLevelItsDataChooses) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    Pattern pattern;
    uint32_t wantStrips;
    int wantLevel;
  } cases[] = {
      {"grain in strips", 1200, 1300, Pattern::Grain, 5, kPngFastLevel},
      {"smooth rows in strips", 1200, 1300, Pattern::Smooth, 5, kPngStrongLevel},
      {"grain, one strip shorter than the sample", 100, 60, Pattern::Grain, 1, kPngFastLevel},
      {"smooth rows, one strip shorter than the sample", 100, 60, Pattern::Smooth, 1,
       kPngStrongLevel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngDataLayout layout;
    ASSERT_TRUE(DescribePngData(c.width, c.height, 24, false, &layout));
    Bytes rows = MakeRows(c.pattern, layout.rowBytes, c.height, c.width);
    Rows source(rows, layout.rowBytes);
    Bytes stream;
    uint32_t count = 0;
    std::vector<int> levels;
    ASSERT_TRUE(JoinStrips(layout, source, &stream, &count, &levels));
    ASSERT_EQ(count, c.wantStrips);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(levels[i], c.wantLevel) << "strip " << i;

    Bytes want = OurFilteredRows(layout, rows);
    Bytes got;
    ASSERT_TRUE(Inflate(stream, want.size(), &got)) << "zlib refuses the stream";
    EXPECT_TRUE(got == want) << "the stream does not inflate to the filtered rows";
    if (count == 1) {
      // A strip no longer than the sample is the smaller of the two levels' results.
      size_t fast = LibdeflateSize(want, kPngFastLevel);
      size_t strong = LibdeflateSize(want, kPngStrongLevel);
      ASSERT_TRUE(fast > 0 && strong > 0);
      EXPECT_EQ(stream.size() - 6, fast < strong ? fast : strong);
      EXPECT_NE(fast, strong) << "the rows do not tell the levels apart";
    }
  }
}

// Raw deflate of `data` by zlib with the given level and strategy.
Bytes ZlibRaw(const Bytes& data, int level, int strategy) {
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(FindFinalDeflateBlock, FindsTheFinalBlockOfEveryBlockType) {
  const Bytes text = MakeRows(Pattern::Edges, 1000, 300, 7);
  const Bytes noise = MakeRows(Pattern::Noise, 1000, 100, 3);
  const Bytes nothing;
  struct Case {
    const char* name;
    const Bytes& data;
    int level;
    int strategy;
  } cases[] = {
      {"stored blocks", noise, 0, Z_DEFAULT_STRATEGY},
      {"fixed codes", text, 6, Z_FIXED},
      {"dynamic codes, several blocks", text, 9, Z_DEFAULT_STRATEGY},
      {"literals only", text, 6, Z_HUFFMAN_ONLY},
      {"empty", nothing, 6, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = ZlibRaw(c.data, c.level, c.strategy);
    uint64_t header = 0, end = 0;
    ASSERT_TRUE(FindFinalDeflateBlock(stream.data(), stream.size(), &header, &end));
    EXPECT_EQ((end + 7) / 8, stream.size());
    EXPECT_LT(header, end);
    ASSERT_NE(stream[header / 8] & (1 << (header % 8)), 0) << "no final mark there";
    // With the mark taken back and an empty stored block after it, the stream goes on: a
    // copy of it appended inflates to the data twice.
    Bytes joined = stream;
    joined[header / 8] &= static_cast<uint8_t>(~(1 << (header % 8)));
    if (end % 8 == 0 || end % 8 > 5) joined.push_back(0);
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) joined.push_back(b);
    joined.insert(joined.end(), stream.begin(), stream.end());
    Bytes want = c.data;
    want.insert(want.end(), c.data.begin(), c.data.end());
    Bytes got;
    EXPECT_TRUE(Inflate(joined, want.size(), &got, -15));
    EXPECT_TRUE(got == want);
  }
}

// Deflate bits as the format packs them: first bit lowest.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++count_) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (count_ % 8));
    }
    return *this;
  }
  Bytes Get() const { return bytes_; }

 private:
  Bytes bytes_;
  int count_ = 0;
};

TEST(FindFinalDeflateBlock, RefusesWhatIsNoSuchStream) {
  Bytes good = ZlibRaw(MakeRows(Pattern::Smooth, 500, 50, 1), 6, Z_DEFAULT_STRATEGY);
  uint64_t header = 0, end = 0;
  ASSERT_TRUE(FindFinalDeflateBlock(good.data(), good.size(), &header, &end));
  Bytes notFinal = good;
  notFinal[header / 8] &= static_cast<uint8_t>(~(1 << (header % 8)));
  // A dynamic block's header: final, type 2, 257 literal and 1 distance code, 4 code
  // length codes (for 16, 17, 18 and 0) of the given lengths.
  auto dynamicHeader = [](int a, int b, int c, int d) {
    return BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4)
        .Put(a, 3).Put(b, 3).Put(c, 3).Put(d, 3).Put(0, 16).Get();
  };
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"nothing", {}},
      {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"no final block", notFinal},
      {"reserved block type", BitWriter().Put(1, 1).Put(3, 2).Put(0, 13).Get()},
      {"stored length without its complement", {0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}},
      {"stored block past the end", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2}},
      {"over-subscribed code length code", dynamicHeader(1, 1, 1, 1)},
      {"lengths repeated before any", dynamicHeader(1, 0, 0, 1)},  // symbol 16 first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FindFinalDeflateBlock(c.stream.data(), c.stream.size(), &header, &end));
  }
}

}  // namespace
