#include "writers/png_image_data.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// A malloc'd block for the work of one call.
class Block {
 public:
  explicit Block(uint64_t bytes)
      : data_(bytes <= std::numeric_limits<size_t>::max()
                  ? static_cast<uint8_t*>(std::malloc(bytes ? static_cast<size_t>(bytes) : 1))
                  : nullptr) {}
  ~Block() { std::free(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  uint8_t* Get() const { return data_; }
  uint8_t* Release() {
    uint8_t* data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  uint8_t* data_;
};

class Compressor {
 public:
  explicit Compressor(int level) : compressor_(libdeflate_alloc_compressor(level)) {}
  ~Compressor() {
    if (compressor_) libdeflate_free_compressor(compressor_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  libdeflate_compressor* Get() const { return compressor_; }

 private:
  libdeflate_compressor* compressor_;
};

// Raw deflate of `size` bytes into `out` (`room` bytes) at the level of the strip's data:
// its first kPngSampleBytes are compressed at both levels. A strip no longer than that
// keeps the smaller result; a longer one is compressed at the fast level unless the strong
// one saved more than 0.5% on the sample. 0 when there is no memory.
size_t DeflateChoosingLevel(const uint8_t* in, size_t size, uint8_t* out, size_t room, int* level) {
  Compressor fast(kPngFastLevel);
  Compressor strong(kPngStrongLevel);
  const size_t sample = size < kPngSampleBytes ? size : kPngSampleBytes;
  const size_t trialRoom = libdeflate_deflate_compress_bound(nullptr, sample);
  Block trial(trialRoom);
  if (!fast.Get() || !strong.Get() || !trial.Get()) return 0;
  const size_t fastSize = libdeflate_deflate_compress(fast.Get(), in, sample, out, room);
  const size_t strongSize =
      libdeflate_deflate_compress(strong.Get(), in, sample, trial.Get(), trialRoom);
  if (fastSize == 0 || strongSize == 0) return 0;
  if (sample == size) {
    if (fastSize <= strongSize) {
      *level = kPngFastLevel;
      return fastSize;
    }
    std::memcpy(out, trial.Get(), strongSize);
    *level = kPngStrongLevel;
    return strongSize;
  }
  const bool useFast =
      200 * static_cast<uint64_t>(fastSize) < 201 * static_cast<uint64_t>(strongSize);
  *level = useFast ? kPngFastLevel : kPngStrongLevel;
  return libdeflate_deflate_compress(useFast ? fast.Get() : strong.Get(), in, size, out, room);
}

// |v| of a byte read as signed: the measure libpng sums to choose a filter.
inline uint8_t Magnitude(uint8_t v) {
  uint8_t negative = static_cast<uint8_t>(0u - v);
  return v < negative ? v : negative;
}

uint64_t SumOfMagnitudes(const uint8_t* bytes, size_t count) {
  uint64_t total = 0;
  while (count > 0) {
    // 2^24 bytes of at most 128 each fit the 32-bit sum the loop vectorises with.
    size_t chunk = count < (size_t{1} << 24) ? count : (size_t{1} << 24);
    uint32_t sum = 0;
    for (size_t i = 0; i < chunk; ++i) sum += Magnitude(bytes[i]);
    total += sum;
    bytes += chunk;
    count -= chunk;
  }
  return total;
}

// The filters, each over a whole row, in loops the compiler turns into vector code: every
// output byte depends on the input rows only.
void SubRow(const uint8_t* __restrict row, size_t n, size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
  for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void UpRow(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n,
           uint8_t* __restrict out) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
}

void AverageRow(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n,
                size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
  for (size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
  }
}

// Average with a row of zeros above.
void AverageTopRow(const uint8_t* __restrict row, size_t n, size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
  for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] >> 1));
}

void PaethRow(const uint8_t* __restrict row, const uint8_t* __restrict prev, size_t n,
              size_t bpp, uint8_t* __restrict out) {
  for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
  for (size_t i = bpp; i < n; ++i) {
    int a = row[i - bpp];
    int b = prev[i];
    int c = prev[i - bpp];
    int towardA = b - c;
    int towardB = a - c;
    int pa = towardA < 0 ? -towardA : towardA;
    int pb = towardB < 0 ? -towardB : towardB;
    int sum = towardA + towardB;
    int pc = sum < 0 ? -sum : sum;
    int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(row[i] - predictor);
  }
}

// Huffman codes of a deflate block. Codes of up to kFastBits bits are decoded through one
// table indexed by the next kFastBits bits of the stream; the rare longer ones bit by bit.
constexpr int kFastBits = 10;

class HuffmanTable {
 public:
  // False for an over-subscribed code. Codes without symbols are allowed (a block that
  // never uses a distance); decoding them fails.
  bool Build(const uint8_t* lengths, int count) {
    std::memset(perLength_, 0, sizeof(perLength_));
    for (int s = 0; s < count; ++s) ++perLength_[lengths[s]];
    perLength_[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      left = 2 * left - perLength_[len];
      if (left < 0) return false;
    }
    int offsets[16] = {};  // of each length's first symbol in sorted_
    for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + perLength_[len];
    for (int s = 0; s < count; ++s) {
      if (lengths[s]) sorted_[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    int next[16] = {};
    for (int len = 1, code = 0; len <= 15; ++len) {
      code = (code + perLength_[len - 1]) << 1;
      next[len] = code;
    }
    std::memset(fast_, 0, sizeof(fast_));
    for (int s = 0; s < count; ++s) {
      int len = lengths[s];
      uint32_t code = static_cast<uint32_t>(next[len]++);
      if (len == 0 || len > kFastBits) continue;
      uint32_t reversed = 0;  // the stream holds a code's first bit first
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << len) {
        fast_[i] = static_cast<uint16_t>((s << 4) | len);
      }
    }
    return true;
  }

  // The symbol starting at the low bit of `bits` (15 of them) and its code's length in
  // `*length`; -1 where there is no code.
  int Decode(uint32_t bits, int* length) const {
    uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
    if (entry) {
      *length = entry & 15;
      return entry >> 4;
    }
    // Canonical decoding one bit at a time, as the codes are counted out per length.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= (bits >> (len - 1)) & 1;
      int count = perLength_[len];
      if (code - count < first) {
        *length = len;
        return sorted_[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  uint16_t fast_[1 << kFastBits];  // symbol << 4 | code length; 0: longer, or no code
  int perLength_[16];
  uint16_t sorted_[288];  // the symbols by code length, then by value
};

class BitWalker {
 public:
  BitWalker(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint64_t Position() const { return next_ * 8 - count_; }
  bool Overrun() const { return Position() > static_cast<uint64_t>(size_) * 8; }

  // At least 56 bits at hand for Peek, Drop and Take; past the end, zeros (Overrun tells).
  void Fill() {
    if (next_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);  // little-endian on both targets
      int bytes = (63 - count_) / 8;
      buffer_ |= word << count_;
      next_ += bytes;
      count_ += 8 * bytes;
      return;
    }
    while (count_ <= 56) {
      uint64_t byte = next_ < size_ ? data_[next_] : 0;
      buffer_ |= byte << count_;
      count_ += 8;
      ++next_;
    }
  }
  uint32_t Peek(int bits) const { return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << bits) - 1)); }
  void Drop(int bits) {
    buffer_ >>= bits;
    count_ -= bits;
  }
  // With Fill first; Take fills itself.
  uint32_t Take(int bits) {
    Fill();
    uint32_t value = Peek(bits);
    Drop(bits);
    return value;
  }
  // Goes on at byte `offset`, past the end too (then Overrun).
  void SeekByte(uint64_t offset) {
    next_ = offset;
    buffer_ = 0;
    count_ = 0;
  }

  // One symbol (after Fill); -1 where the code has none.
  int Decode(const HuffmanTable& table) {
    int length = 0;
    int symbol = table.Decode(Peek(15), &length);
    if (symbol >= 0) Drop(length);
    return symbol;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t next_ = 0;  // the next byte to load
  uint64_t buffer_ = 0;
  int count_ = 0;
};

struct BlockTables {
  HuffmanTable literals;
  HuffmanTable distances;
  HuffmanTable lengths;  // the code of a dynamic block's code lengths
};

bool ReadFixedCodes(BlockTables* tables) {
  uint8_t lengths[288 + 32];
  for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (int s = 0; s < 32; ++s) lengths[288 + s] = 5;
  return tables->literals.Build(lengths, 288) && tables->distances.Build(lengths + 288, 32);
}

bool ReadDynamicCodes(BitWalker* in, BlockTables* tables) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int literalCount = static_cast<int>(in->Take(5)) + 257;
  int distanceCount = static_cast<int>(in->Take(5)) + 1;
  int lengthCount = static_cast<int>(in->Take(4)) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  uint8_t codeLengths[19] = {};
  for (int i = 0; i < lengthCount; ++i) codeLengths[kOrder[i]] = static_cast<uint8_t>(in->Take(3));
  if (!tables->lengths.Build(codeLengths, 19)) return false;

  uint8_t lengths[286 + 30] = {};
  int total = literalCount + distanceCount;
  for (int i = 0; i < total;) {
    in->Fill();
    int symbol = in->Decode(tables->lengths);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in->Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in->Take(3));
    } else {
      repeat = 11 + static_cast<int>(in->Take(7));
    }
    if (i + repeat > total) return false;
    while (repeat-- > 0) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // no end of block
  return tables->literals.Build(lengths, literalCount) &&
         tables->distances.Build(lengths + literalCount, distanceCount);
}

// Walks one Huffman-coded block's symbols up to its end-of-block code.
bool SkipSymbols(BitWalker* in, const BlockTables& tables) {
  for (;;) {
    if (in->Overrun()) return false;  // zeros past the end would decode for ever
    in->Fill();  // 56 bits: a length (15 + 5 bits) and a distance (15 + 13)
    int symbol = in->Decode(tables.literals);
    if (symbol < 0) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    int lengthExtra = (symbol < 265 || symbol == 285) ? 0 : (symbol - 261) / 4;
    in->Drop(lengthExtra);
    int distance = in->Decode(tables.distances);
    if (distance < 0 || distance > 29) return false;
    if (distance >= 4) in->Drop(distance / 2 - 1);
  }
}

}  // namespace

bool DescribePngData(uint32_t width, uint32_t height, int bitsPerPixel, bool palette,
                     PngDataLayout* layout) {
  if (bitsPerPixel <= 0) return false;
  uint64_t rowBytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) + 7) / 8;
  uint64_t filtered = (rowBytes + 1) * height;
  // Four candidate rows beside each row; rows of a size_t each.
  if (rowBytes > std::numeric_limits<size_t>::max() / 8 || filtered / (rowBytes + 1) != height) {
    return false;
  }
  layout->height = height;
  layout->rowBytes = static_cast<size_t>(rowBytes);
  layout->pixelBytes = static_cast<uint32_t>((bitsPerPixel + 7) / 8);
  layout->chooseFilters = !palette && bitsPerPixel >= 8;
  unsigned filters = kPngFilterNone;
  // libpng leaves rows so long that its sums could overflow unfiltered.
  if (layout->chooseFilters && rowBytes < std::numeric_limits<size_t>::max() / 128) {
    filters |= kPngFilterSub | kPngFilterUp | kPngFilterAverage | kPngFilterPaeth;
    if (height == 1) filters &= ~(kPngFilterUp | kPngFilterAverage | kPngFilterPaeth);
    if (width == 1) filters &= ~(kPngFilterSub | kPngFilterAverage | kPngFilterPaeth);
  }
  layout->filters = filters;
  return true;
}

void FilterRow(const PngDataLayout& layout, const uint8_t* row, const uint8_t* previous,
               uint8_t* work, uint8_t* out) {
  const size_t n = layout.rowBytes;
  const unsigned filters = layout.filters;
  if (filters == kPngFilterNone) {
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    return;
  }
  const size_t bpp = layout.pixelBytes;
  // Sub, Up, Average, Paeth: the filters libpng tries after None, in its order.
  uint8_t* candidates[4] = {work, work + n, work + 2 * n, work + 3 * n};
  if (filters & kPngFilterSub) SubRow(row, n, bpp, candidates[0]);
  if (previous) {
    if (filters & kPngFilterUp) UpRow(row, previous, n, candidates[1]);
    if (filters & kPngFilterAverage) AverageRow(row, previous, n, bpp, candidates[2]);
    if (filters & kPngFilterPaeth) PaethRow(row, previous, n, bpp, candidates[3]);
  } else {  // a row of zeros above: Up leaves the row as it is, Paeth predicts from the left
    if (filters & kPngFilterUp) std::memcpy(candidates[1], row, n);
    if (filters & kPngFilterAverage) AverageTopRow(row, n, bpp, candidates[2]);
    if (filters & kPngFilterPaeth) SubRow(row, n, bpp, candidates[3]);
  }
  // libpng's rule: None first, then a filter only when its sum is smaller.
  const uint8_t* chosen = row;
  uint8_t type = 0;
  uint64_t least = SumOfMagnitudes(row, n);
  for (int k = 0; k < 4; ++k) {
    if (!(filters & (kPngFilterSub << k))) continue;
    uint64_t sum = SumOfMagnitudes(candidates[k], n);
    if (sum < least) {
      least = sum;
      chosen = candidates[k];
      type = static_cast<uint8_t>(k + 1);
    }
  }
  out[0] = type;
  std::memcpy(out + 1, chosen, n);
}

PngStrips PlanStrips(const PngDataLayout& layout) {
  PngStrips strips;
  if (layout.height == 0) return strips;
  uint64_t total = FilteredBytes(layout, layout.height);
  if (total <= kPngSplitAbove) {
    strips.rows = layout.height;
    strips.count = 1;
    return strips;
  }
  uint64_t wanted = (total + kPngStripBytes - 1) / kPngStripBytes;
  if (wanted > layout.height) wanted = layout.height;
  strips.rows = static_cast<uint32_t>((layout.height + wanted - 1) / wanted);
  strips.count = (layout.height + strips.rows - 1) / strips.rows;
  return strips;
}

PngStrip::~PngStrip() { Clear(); }

void PngStrip::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  adler_ = 1;
  filtered_ = 0;
  level_ = 0;
}

bool PngStrip::Compress(const PngDataLayout& layout, const PngStrips& strips, uint32_t index,
                        const PngRowSource& source) {
  Clear();
  if (index >= strips.count) return false;
  const uint32_t top = index * strips.rows;
  const uint32_t rows = layout.height - top < strips.rows ? layout.height - top : strips.rows;
  const uint64_t filteredSize = FilteredBytes(layout, rows);
  const size_t scratchBytes = source.ScratchBytes();
  Block filtered(filteredSize);
  Block work(4 * static_cast<uint64_t>(layout.rowBytes));
  Block scratch(2 * static_cast<uint64_t>(scratchBytes));
  if (!filtered.Get() || !work.Get() || !scratch.Get()) return false;

  // Row r of the strip goes into scratch (r + 1) % 2, so that the row above stays intact.
  uint8_t* halves[2] = {scratch.Get(), scratch.Get() + scratchBytes};
  const uint8_t* previous = top > 0 ? source.Row(top - 1, halves[0]) : nullptr;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = source.Row(top + r, halves[(r + 1) % 2]);
    FilterRow(layout, row, previous, work.Get(), filtered.Get() + r * (layout.rowBytes + 1));
    previous = row;
  }
  const size_t inputSize = static_cast<size_t>(filteredSize);

  // Room for the empty stored block a strip before the last ends with.
  size_t bound = libdeflate_deflate_compress_bound(nullptr, inputSize) + 5;
  Block out(bound);
  if (!out.Get()) return false;
  int level = layout.level;
  size_t size = 0;
  if (level) {
    Compressor compressor(level);
    if (!compressor.Get()) return false;
    size = libdeflate_deflate_compress(compressor.Get(), filtered.Get(), inputSize, out.Get(),
                                       bound);
  } else {
    size = DeflateChoosingLevel(filtered.Get(), inputSize, out.Get(), bound, &level);
  }
  if (size == 0) return false;

  if (index + 1 < strips.count) {
    // libdeflate marks its last block final: take the mark back, and end the strip on a
    // byte boundary with an empty stored block (as zlib's sync flush does) for the next
    // strip's blocks to follow.
    uint64_t finalHeader = 0;
    uint64_t end = 0;
    if (!FindFinalDeflateBlock(out.Get(), size, &finalHeader, &end)) return false;
    if ((end + 7) / 8 != size) return false;
    uint8_t* bytes = out.Get();
    bytes[finalHeader / 8] &= static_cast<uint8_t>(~(1u << (finalHeader % 8)));
    int used = static_cast<int>(end % 8);  // bits of the last byte in use; the rest are free
    if (used) bytes[size - 1] &= static_cast<uint8_t>((1u << used) - 1);
    // The stored block's 3 header bits (not final, type 0) are zeros: in the last byte's
    // free bits when 3 are free, in a byte of their own otherwise.
    if (used == 0 || used > 5) bytes[size++] = 0x00;
    static const uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN 0, NLEN
    std::memcpy(bytes + size, kEmptyStored, 4);
    size += 4;
  }

  adler_ = libdeflate_adler32(1, filtered.Get(), inputSize);
  filtered_ = filteredSize;
  level_ = level;
  size_ = size;
  data_ = out.Release();
  return true;
}

uint32_t CombineAdler(uint32_t before, const PngStrip& strip) {
  return static_cast<uint32_t>(
      adler32_combine(before, strip.Adler(), static_cast<z_off_t>(strip.FilteredSize())));
}

void PngStreamTail(uint32_t adler, uint8_t tail[4]) {
  tail[0] = static_cast<uint8_t>(adler >> 24);
  tail[1] = static_cast<uint8_t>(adler >> 16);
  tail[2] = static_cast<uint8_t>(adler >> 8);
  tail[3] = static_cast<uint8_t>(adler);
}

bool FindFinalDeflateBlock(const uint8_t* data, size_t size, uint64_t* finalHeaderBit,
                           uint64_t* endBit) {
  // Kept off the writer thread's small stack.
  Block memory(sizeof(BlockTables));
  if (!memory.Get()) return false;
  BlockTables* tables = new (memory.Get()) BlockTables;
  bool haveFixed = false;
  BitWalker in(data, size);
  for (;;) {
    uint64_t header = in.Position();
    bool final = in.Take(1) != 0;
    uint32_t type = in.Take(2);
    if (type == 0) {
      uint64_t byte = (in.Position() + 7) / 8;
      in.SeekByte(byte);
      uint32_t length = in.Take(16);
      uint32_t check = in.Take(16);
      if ((length ^ 0xFFFF) != check) return false;
      in.SeekByte(byte + 4 + length);
    } else if (type == 1) {
      if (!haveFixed && !ReadFixedCodes(tables)) return false;
      haveFixed = true;
      if (!SkipSymbols(&in, *tables)) return false;
    } else if (type == 2) {
      haveFixed = false;
      if (!ReadDynamicCodes(&in, tables) || !SkipSymbols(&in, *tables)) return false;
    } else {
      return false;
    }
    if (in.Overrun()) return false;
    if (final) {
      *finalHeaderBit = header;
      *endBit = in.Position();
      return true;
    }
  }
}
