// Measures, natively on one core, the ways the PNG writer's image data can be deflated:
// one zlib stream as libpng makes it, one libdeflate call, and strips joined into one
// stream, either by libdeflate with the final-block mark taken back (the writer's way,
// each strip at the level its data chooses, and all at level 6 as the writer had it)
// or by zlib with the previous strip's last 32 KiB as preset dictionary and a sync flush
// at each strip's end (as pigz does). Every stream is inflated by zlib and compared with
// the filtered rows.
//
//   strip_methods STRIP_KIB FILE.bmp...   (24-bit or 8-bit BMPs)
//
// With PNG_STRIPS_LEVELS=7,8,... in the environment, one libdeflate call at each of those
// levels too. With PNG_STRIPS_TABLE=FILE as well, FILE gets a line per strip as the writer
// plans them: picture, strip, filtered bytes, then bytes and seconds at each of those levels
// (raw deflate of the strip alone), and a line per picture with libpng's zlib 6 stream;
// with PNG_STRIPS_SAMPLES=KIB,... too, each strip's line ends with its first KIB's bytes
// and seconds at levels 1 and 6.
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "writers/png_image_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The rows, top first, of a bottom-up 24-bit (as RGB) or 8-bit (as indices) BMP.
bool LoadBmp(const char* path, uint32_t* width, uint32_t* height, int* bits, Bytes* rows) {
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 54 || file[0] != 'B' || (file[28] != 24 && file[28] != 8)) return false;
  *bits = file[28];
  const size_t pixel = *bits / 8;
  uint32_t offset = Read32(&file[10]);
  *width = Read32(&file[18]);
  *height = Read32(&file[22]);
  size_t stride = (*width * pixel + 3) & ~size_t{3};
  if (offset + stride * *height > file.size()) return false;
  rows->resize(size_t{*width} * pixel * *height);
  for (uint32_t y = 0; y < *height; ++y) {
    const uint8_t* row = &file[offset + stride * (*height - 1 - y)];
    uint8_t* out = &(*rows)[size_t{y} * *width * pixel];
    if (pixel == 1) {
      std::memcpy(out, row, *width);
      continue;
    }
    for (uint32_t x = 0; x < *width; ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  return true;
}

class RgbRows : public PngRowSource {
 public:
  RgbRows(const Bytes& rgb, size_t rowBytes) : rgb_(rgb), rowBytes_(rowBytes) {}
  size_t ScratchBytes() const override { return 1; }
  const uint8_t* Row(uint32_t top, uint8_t*) const override { return &rgb_[top * rowBytes_]; }

 private:
  const Bytes& rgb_;
  size_t rowBytes_;
};

bool InflatesTo(const Bytes& stream, const Bytes& want) {
  Bytes got(want.size() + 1);
  uLongf size = got.size();
  return uncompress(got.data(), &size, stream.data(), stream.size()) == Z_OK &&
         size == want.size() && std::memcmp(got.data(), want.data(), size) == 0;
}

Bytes Zlib(const Bytes& data, int strategy) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, strategy);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Libdeflate(const Bytes& data, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// pigz's way: raw deflate per strip, primed with the 32 KiB before it, sync-flushed.
Bytes ZlibStrips(const Bytes& data, const PngStrips& strips, size_t stripBytes, int strategy) {
  Bytes out(kPngStreamHead, kPngStreamHead + 2);
  uLong adler = 1;
  for (uint32_t i = 0; i < strips.count; ++i) {
    size_t begin = i * stripBytes;
    size_t end = std::min(data.size(), begin + stripBytes);
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, strategy);
    if (begin > 0) {
      size_t dict = std::min<size_t>(begin, 32768);
      deflateSetDictionary(&z, &data[begin - dict], dict);
    }
    Bytes piece(deflateBound(&z, end - begin) + 16);
    z.next_in = const_cast<uint8_t*>(&data[begin]);
    z.avail_in = end - begin;
    z.next_out = piece.data();
    z.avail_out = piece.size();
    deflate(&z, i + 1 == strips.count ? Z_FINISH : Z_SYNC_FLUSH);
    out.insert(out.end(), piece.begin(), piece.begin() + z.total_out);
    deflateEnd(&z);
    adler = adler32_combine(adler, adler32(1, &data[begin], end - begin), end - begin);
  }
  uint8_t tail[4];
  PngStreamTail(adler, tail);
  out.insert(out.end(), tail, tail + 4);
  return out;
}

// The strips at `level` (0: each at the level its data chooses); counts the strips
// compressed at each level into `levels` (13 counters).
Bytes LibdeflateStrips(PngDataLayout layout, int level, const PngStrips& strips,
                       const PngRowSource& rows, uint64_t* levels) {
  layout.level = level;
  Bytes out(kPngStreamHead, kPngStreamHead + 2);
  uint32_t adler = 1;
  PngStrip strip;
  for (uint32_t i = 0; i < strips.count; ++i) {
    if (!strip.Compress(layout, strips, i, rows)) return {};
    ++levels[strip.Level()];
    out.insert(out.end(), strip.Data(), strip.Data() + strip.Size());
    adler = CombineAdler(adler, strip);
  }
  uint8_t tail[4];
  PngStreamTail(adler, tail);
  out.insert(out.end(), tail, tail + 4);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: strip_methods STRIP_KIB FILE.bmp...\n");
    return 2;
  }
  size_t stripBytes = std::strtoul(argv[1], nullptr, 10) * 1024;
  const char* names[] = {"filter", "zlib6-as-libpng", "zlib6", "libdeflate6", "libdeflate-strips",
                         "walk", "zlib-strips", "strips-at-level6"};
  double seconds[8] = {};
  uint64_t sizes[8] = {};
  uint64_t chosen[13] = {};  // strips of libdeflate-strips at each level
  uint64_t atSix[13] = {};
  bool good = true;
  std::vector<int> levels;
  if (const char* list = std::getenv("PNG_STRIPS_LEVELS")) {
    for (const char* p = list; *p;) {
      levels.push_back(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p) ++p;
    }
  }
  FILE* table = nullptr;
  if (const char* name = std::getenv("PNG_STRIPS_TABLE")) table = std::fopen(name, "w");
  std::vector<double> levelSeconds(levels.size());
  std::vector<uint64_t> levelSizes(levels.size());
  for (int a = 2; a < argc; ++a) {
    uint32_t width, height;
    int bits;
    Bytes rgb;
    if (!LoadBmp(argv[a], &width, &height, &bits, &rgb)) {
      std::fprintf(stderr, "%s: not a 24-bit or 8-bit BMP\n", argv[a]);
      return 1;
    }
    PngDataLayout layout;
    DescribePngData(width, height, bits, bits == 8, &layout);
    // libpng deflates unfiltered rows with zlib's default strategy, filtered ones with
    // Z_FILTERED.
    const int today = layout.chooseFilters ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    RgbRows rows(rgb, layout.rowBytes);
    // Strips of the given size, as the measurement asks (the writer plans its own).
    PngStrips strips;
    strips.rows = std::max<size_t>(1, stripBytes / (layout.rowBytes + 1));
    strips.count = (height + strips.rows - 1) / strips.rows;

    auto t = Clock::now();
    Bytes filtered(FilteredBytes(layout, height));
    Bytes work(4 * layout.rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
      FilterRow(layout, rows.Row(y, nullptr), y ? rows.Row(y - 1, nullptr) : nullptr,
                work.data(), &filtered[y * (layout.rowBytes + 1)]);
    }
    seconds[0] += Seconds(t);
    sizes[0] += filtered.size();

    Bytes streams[8];
    t = Clock::now();
    streams[1] = Zlib(filtered, today);
    const double seconds1 = Seconds(t);
    seconds[1] += seconds1;
    t = Clock::now();
    streams[2] = Zlib(filtered, Z_DEFAULT_STRATEGY);
    seconds[2] += Seconds(t);
    t = Clock::now();
    streams[3] = Libdeflate(filtered);
    seconds[3] += Seconds(t);
    t = Clock::now();
    streams[4] = LibdeflateStrips(layout, 0, strips, rows, chosen);  // filters again inside
    seconds[4] += Seconds(t);
    t = Clock::now();
    streams[7] = LibdeflateStrips(layout, 6, strips, rows, atSix);
    seconds[7] += Seconds(t);
    {
      PngStrip strip;
      // The walk alone, over each strip's compressed bytes as they are before joining:
      // each strip compressed as if it were the picture's last.
      double walk = 0;
      size_t walked = 0;
      for (uint32_t i = 0; i < strips.count; ++i) {
        PngStrips plan = strips;
        plan.count = i + 1;
        strip.Compress(layout, plan, i, rows);
        auto w = Clock::now();
        uint64_t header, end;
        if (!FindFinalDeflateBlock(strip.Data(), strip.Size(), &header, &end)) {
          std::fprintf(stderr, "%s: the walk finds no final block in strip %u\n", argv[a], i);
          good = false;
        }
        walk += Seconds(w);
        walked += strip.Size();
      }
      seconds[5] += walk;
      sizes[5] += walked;
    }
    for (size_t l = 0; l < levels.size(); ++l) {
      t = Clock::now();
      Bytes stream = Libdeflate(filtered, levels[l]);
      levelSeconds[l] += Seconds(t);
      levelSizes[l] += stream.size();
      good = InflatesTo(stream, filtered) && good;
    }
    if (table) {
      PngStrips plan = PlanStrips(layout);
      size_t planBytes = plan.rows * (layout.rowBytes + 1);
      for (uint32_t i = 0; i < plan.count; ++i) {
        size_t begin = i * planBytes;
        size_t end = std::min(filtered.size(), begin + planBytes);
        std::fprintf(table, "strip %s %u %zu", argv[a], i, end - begin);
        for (int level : levels) {
          libdeflate_compressor* c = libdeflate_alloc_compressor(level);
          Bytes out(libdeflate_deflate_compress_bound(c, end - begin));
          auto s = Clock::now();
          size_t size = libdeflate_deflate_compress(c, &filtered[begin], end - begin,
                                                    out.data(), out.size());
          std::fprintf(table, " %d %zu %.6f", level, size, Seconds(s));
          libdeflate_free_compressor(c);
        }
        for (const char* p = std::getenv("PNG_STRIPS_SAMPLES"); p && *p;) {
          size_t sample = std::min<size_t>(end - begin, std::atoi(p) * size_t{1024});
          while (*p && *p != ',') ++p;
          if (*p) ++p;
          for (int level : {1, 6}) {
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            Bytes out(libdeflate_deflate_compress_bound(c, sample));
            auto s = Clock::now();
            size_t size = libdeflate_deflate_compress(c, &filtered[begin], sample, out.data(),
                                                      out.size());
            std::fprintf(table, " s%zu:%d %zu %.6f", sample / 1024, level, size, Seconds(s));
            libdeflate_free_compressor(c);
          }
        }
        std::fprintf(table, "\n");
      }
    }
    size_t byteStrip = strips.rows * (layout.rowBytes + 1);
    t = Clock::now();
    streams[6] = ZlibStrips(filtered, strips, byteStrip, today);
    seconds[6] += Seconds(t);
    if (table) {
      std::fprintf(table, "picture %s %zu %zu %.6f\n", argv[a], filtered.size(),
                   streams[1].size(), seconds1);
    }
    for (int k : {1, 2, 3, 4, 6, 7}) {
      sizes[k] += streams[k].size();
      if (!InflatesTo(streams[k], filtered)) {
        std::fprintf(stderr, "%s: %s does not inflate to the filtered rows\n", argv[a], names[k]);
        good = false;
      }
    }
    std::fprintf(stderr, ".");
  }
  std::fprintf(stderr, "\n");
  std::printf("%d pictures, strips of %zu KiB; seconds on one core, bytes\n", argc - 2,
              stripBytes / 1024);
  for (int k = 0; k < 8; ++k) {
    std::printf("%-18s %8.3f s %12llu", names[k], seconds[k], (unsigned long long)sizes[k]);
    if (k >= 2 && k != 5) std::printf("  %+.3f%% against zlib6-as-libpng", 100.0 * sizes[k] / sizes[1] - 100);
    std::printf("\n");
  }
  for (size_t l = 0; l < levels.size(); ++l) {
    std::printf("libdeflate%-8d %8.3f s %12llu  %+.3f%% against zlib6-as-libpng\n", levels[l],
                levelSeconds[l], (unsigned long long)levelSizes[l],
                100.0 * levelSizes[l] / sizes[1] - 100);
  }
  if (table) std::fclose(table);
  std::printf("libdeflate-strips' levels:");
  for (int level = 1; level <= 12; ++level) {
    if (chosen[level]) std::printf(" %llu strips at %d", (unsigned long long)chosen[level], level);
  }
  std::printf("\n");
  std::printf("(libdeflate-strips and strips-at-level6 include filtering each strip again: "
              "%.3f s of filter)\n", seconds[0]);
  return good ? 0 : 1;
}
