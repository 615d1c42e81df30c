#include "plugin_fuzz_entry.h"
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

// Larger blocks are refused as a host short of memory would: the fuzzer spends its time on
// decoding, not on zero-filling huge pictures.
constexpr size_t kMaxBlockBytes = size_t{1} << 24;

// Blocks from calloc, counted, so that nothing is left behind.
class CountingBlocks : public spi::BlockAllocator {
 public:
  void* Allocate(size_t bytes) override {
    if (bytes == 0 || bytes > kMaxBlockBytes) return nullptr;
    void* block = calloc(1, bytes);
    if (block) ++live_;
    return block;
  }
  void Free(void* block) override {
    CHECK(live_ > 0);
    --live_;
    free(block);
  }
  int Live() const { return live_; }

 private:
  int live_ = 0;
};

struct ProgressLog {
  int calls = 0;
  int cancelAt = 0;  // 0: never
  int firstNum = -1;
  int lastNum = -1;
  int lastDenom = -1;
};

bool LogProgress(int num, int denom, void* context) {
  ProgressLog* log = static_cast<ProgressLog*>(context);
  CHECK(num >= 0 && num <= denom);
  CHECK(log->calls == 0 || num >= log->lastNum);
  if (log->calls == 0) log->firstNum = num;
  log->lastNum = num;
  log->lastDenom = denom;
  ++log->calls;
  return log->calls == log->cancelAt;
}

// An RLE8/RLE4 stream as a host's decoder walks it: every run starting in a row of the
// picture (pixels past the width are dropped), every move inside it, every byte inside the
// block, an end-of-bitmap code at the end, no index drawn past the table.
void CheckRle(const uint8_t* stream, size_t size, uint32_t width, uint32_t height, int bits,
              uint32_t colours) {
  uint64_t x = 0, y = 0;
  size_t at = 0;
  for (;;) {
    CHECK(at + 2 <= size);
    uint8_t first = stream[at], second = stream[at + 1];
    at += 2;
    if (first > 0) {
      CHECK(y < height);
      uint64_t drawn = x + first > width ? width - x : first;
      if (bits == 8) {
        CHECK(drawn == 0 || second < colours);
      } else {
        CHECK(drawn == 0 || ((second >> 4) < colours && (drawn == 1 || (second & 15) < colours)));
      }
      x += drawn;
    } else if (second == 0) {
      x = 0;
      ++y;
      CHECK(y <= height);
    } else if (second == 1) {
      return;
    } else if (second == 2) {
      CHECK(at + 2 <= size);
      x += stream[at];
      y += stream[at + 1];
      at += 2;
      CHECK(x <= width && y <= height);
    } else {
      size_t bytes = bits == 8 ? second : (second + 1u) / 2;
      bytes += bytes & 1;
      CHECK(y < height && at + bytes <= size);
      uint64_t drawn = x + second > width ? width - x : second;
      for (unsigned i = 0; i < drawn; ++i) {
        unsigned index = bits == 8 ? stream[at + i] : (stream[at + i / 2] >> (i % 2 ? 0 : 4)) & 15;
        CHECK(index < colours);
      }
      x += drawn;
      at += bytes;
    }
  }
}

// What every host of ours relies on in a picture a plug-in hands back.
void CheckPicture(const uint8_t* header, size_t headerSize, const uint8_t* pixels, size_t pixelSize) {
  CHECK(headerSize >= sizeof(spi::DibHeader));
  spi::DibHeader dib;
  memcpy(&dib, header, sizeof(dib));
  CHECK(dib.size == sizeof(spi::DibHeader));
  CHECK(dib.width > 0 && dib.height > 0);  // bottom-up, not empty
  CHECK(dib.planes == 1);
  int bits = dib.bitCount;
  CHECK(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
  uint32_t full = bits <= 8 ? 1u << bits : 0;
  CHECK(dib.clrUsed <= (bits <= 8 ? full : 256));
  uint32_t colours = dib.clrUsed != 0 ? dib.clrUsed : full;
  bool bitfields = dib.compression == spi::kDibBitfields;
  CHECK(dib.compression == spi::kDibRgb || (bitfields && (bits == 16 || bits == 32)) ||
        (dib.compression == spi::kDibRle8 && bits == 8) || (dib.compression == spi::kDibRle4 && bits == 4));
  CHECK(sizeof(dib) + (bitfields ? 12u : 0u) + 4u * uint64_t{colours} <= headerSize);
  // Readers that take a full table at 8 bits or fewer stay inside the block.
  if (bits <= 8) CHECK(sizeof(dib) + 4u * uint64_t{full} <= headerSize);
  uint32_t width = static_cast<uint32_t>(dib.width), height = static_cast<uint32_t>(dib.height);
  if (dib.compression == spi::kDibRle8 || dib.compression == spi::kDibRle4) {
    CHECK(dib.sizeImage <= pixelSize);
    CheckRle(pixels, pixelSize, width, height, bits, colours);
    return;
  }
  uint64_t stride = spi::RowStride(width, dib.bitCount);
  CHECK(stride * height <= pixelSize);
  if (bits > 8) return;
  uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + stride * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t index = (row[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask;
      CHECK(index < colours);
    }
  }
}

bool KnownResult(int result) {
  switch (result) {
    case spi::kOk:
    case spi::kCancelled:
    case spi::kUnknownFormat:
    case spi::kBrokenData:
    case spi::kOutOfMemory:
    case spi::kMemoryError:
    case spi::kInternalError:
      return true;
    default:
      return false;
  }
}

// Decodes once; returns the result and the number of progress calls.
int DecodeOnce(const FuzzedCore& core, const uint8_t* data, size_t size, int cancelAt, int* calls) {
  CountingBlocks blocks;
  ProgressLog log;
  log.cancelAt = cancelAt;
  spi::Progress progress(LogProgress, &log);
  int result;
  {
    spi::DibPicture picture(&blocks);
    result = core.decode(data, size, &picture, &progress);
    CHECK(KnownResult(result));
    if (result == spi::kOk) {
      CHECK(log.calls >= 2 && log.firstNum == 0 && log.lastNum == log.lastDenom);
      size_t headerSize = picture.HeaderSize(), pixelSize = picture.PixelSize();
      void* header = nullptr;
      void* pixels = nullptr;
      picture.Release(&header, &pixels);
      CHECK(header && pixels);
      CheckPicture(static_cast<uint8_t*>(header), headerSize, static_cast<uint8_t*>(pixels), pixelSize);
      blocks.Free(header);
      blocks.Free(pixels);
    }
    if (result == spi::kCancelled) CHECK(cancelAt != 0 && log.calls == cancelAt);
  }
  CHECK(blocks.Live() == 0);
  *calls = log.calls;
  return result;
}

uint32_t Le32At(const uint8_t* p) { return p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24); }

// What the reader found, packed as the .spi shell packs it, read back as the host reads
// it: every entry inside the block and within its cap, each kind once, an EXIF block from
// its TIFF header, and nothing at all when there is nothing to hand over.
void CheckMetadata(spi::MetadataReader reader, const uint8_t* data, size_t size) {
  spi::MetadataBlocks blocks;
  reader(data, size, &blocks);
  size_t bytes = spi::PackedMetadataBytes(blocks);
  if (bytes == 0) {
    CHECK(blocks.icc.Size() > metadata_block::kMaxIccBytes || blocks.icc.Empty());
    CHECK(!blocks.pixelsTurned && !blocks.colour.present);
    return;
  }
  CHECK(bytes <= metadata_block::kMaxBlockBytes);
  uint8_t* block = static_cast<uint8_t*>(malloc(bytes));
  CHECK(block);
  spi::PackMetadata(blocks, block);
  CHECK(memcmp(block, metadata_block::kMagic, 4) == 0 && Le32At(block + 4) == metadata_block::kVersion);
  CHECK(Le32At(block + 8) == (blocks.pixelsTurned ? metadata_block::kPixelsTurned : 0u));
  uint32_t count = Le32At(block + 12);
  CHECK(count <= metadata_block::kMaxEntries);
  CHECK(metadata_block::kHeaderBytes + uint64_t{count} * metadata_block::kEntryBytes <= bytes);
  uint32_t seen = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = block + metadata_block::kHeaderBytes + i * metadata_block::kEntryBytes;
    uint32_t kind = Le32At(entry), offset = Le32At(entry + 4), length = Le32At(entry + 8);
    CHECK(kind >= metadata_block::kIcc && kind <= metadata_block::kNclx && !(seen & (1u << kind)));
    seen |= 1u << kind;
    CHECK(length > 0 && offset <= bytes && length <= bytes - offset);
    const uint32_t caps[] = {0, metadata_block::kMaxIccBytes, metadata_block::kMaxExifBytes,
                             metadata_block::kMaxXmpBytes, metadata_block::kMaxIptcBytes, metadata_block::kNclxBytes};
    CHECK(length <= caps[kind]);
    if (kind == metadata_block::kExif) CHECK(spi::StartsWithTiffHeader(block + offset, length));
    if (kind == metadata_block::kNclx) CHECK(length == metadata_block::kNclxBytes && block[offset + 7] == 0);
  }
  free(block);
}

}  // namespace

void FuzzPluginCore(const FuzzedCore& core, const uint8_t* data, size_t size) {
  // The head test sees what IsSupported hands it: at least 2 KB, zero past the file.
  static uint8_t head[2048];
  size_t headSize = size < sizeof(head) ? size : sizeof(head);
  memset(head, 0, sizeof(head));
  memcpy(head, data, headSize);
  core.isSupported(spi::Head{head, headSize});

  if (core.readMetadata) CheckMetadata(core.readMetadata, data, size);

  int calls = 0;
  int result = DecodeOnce(core, data, size, 0, &calls);
  // A picture that decodes is decoded again and stopped at one of its progress calls:
  // the stop is honoured at once and nothing is left behind.
  if (result == spi::kOk) {
    int stopAt = 1 + static_cast<int>(size % static_cast<size_t>(calls));
    int again = 0;
    CHECK(DecodeOnce(core, data, size, stopAt, &again) == spi::kCancelled);
  }
}
