#include "bmp_decoder.h"

#include <cstring>

namespace bmp {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;

uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

bool KnownHeaderSize(uint32_t size) {
  return size == kCoreHeaderBytes || size == 40 || size == 52 || size == 56 || size == 64 ||
         size == 108 || size == 124;
}

// What the file's headers say, in 40-byte header terms.
struct BmpLayout {
  spi::DibHeader header;
  bool core;              // OS/2 header: colour entries are RGB triples
  uint32_t rows;          // |biHeight|
  bool topDown;
  uint32_t masks[3];
  uint32_t alphaMask;     // headers of 56 bytes or more; 0 without one
  size_t tableOffset;     // first colour entry in the file
  size_t pixelOffset;
};

int ReadLayout(const uint8_t* data, size_t size, BmpLayout* layout) {
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return spi::kUnknownFormat;
  if (size < kFileHeaderBytes + 4) return spi::kBrokenData;
  const uint8_t* info = data + kFileHeaderBytes;
  uint32_t headerSize = U32(info);
  if (!KnownHeaderSize(headerSize)) return spi::kUnknownFormat;
  if (headerSize > size - kFileHeaderBytes) return spi::kBrokenData;
  spi::DibHeader& header = layout->header;
  std::memset(&header, 0, sizeof(header));
  layout->alphaMask = headerSize >= 56 ? U32(info + 52) : 0;
  header.size = sizeof(spi::DibHeader);
  header.planes = 1;
  int32_t height;
  if (headerSize == kCoreHeaderBytes) {
    layout->core = true;
    header.width = static_cast<int32_t>(U16(info + 4));
    height = static_cast<int32_t>(U16(info + 6));
    header.bitCount = static_cast<uint16_t>(U16(info + 10));
    header.compression = spi::kDibRgb;
  } else {
    layout->core = false;
    header.width = static_cast<int32_t>(U32(info + 4));
    height = static_cast<int32_t>(U32(info + 8));
    header.bitCount = static_cast<uint16_t>(U16(info + 14));
    header.compression = U32(info + 16);
    header.sizeImage = U32(info + 20);
    header.xPelsPerMeter = static_cast<int32_t>(U32(info + 24));
    header.yPelsPerMeter = static_cast<int32_t>(U32(info + 28));
    header.clrUsed = U32(info + 32);
    // OS/2 2.x headers use 3 and 4 for Huffman and RLE24 compression.
    if (headerSize == 64 && header.compression > spi::kDibRle4) return spi::kUnknownFormat;
  }
  uint16_t bpp = header.bitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return spi::kBrokenData;
  if (layout->core && (bpp == 16 || bpp == 32)) return spi::kBrokenData;
  if (header.width <= 0 || height == 0 || height == INT32_MIN) return spi::kBrokenData;
  layout->topDown = height < 0;
  layout->rows = static_cast<uint32_t>(height < 0 ? -height : height);
  header.height = static_cast<int32_t>(layout->rows);

  size_t tableOffset = kFileHeaderBytes + headerSize;
  switch (header.compression) {
    case spi::kDibRgb:
      break;
    case spi::kDibRle8:
    case spi::kDibRle4:
      if (bpp != (header.compression == spi::kDibRle8 ? 8 : 4) || layout->topDown) return spi::kBrokenData;
      break;
    case spi::kDibBitfields:
      if (bpp != 16 && bpp != 32) return spi::kBrokenData;
      if (headerSize >= 52) {
        for (int i = 0; i < 3; ++i) layout->masks[i] = U32(info + 40 + 4 * i);
      } else {
        if (size < tableOffset + 12) return spi::kBrokenData;
        for (int i = 0; i < 3; ++i) layout->masks[i] = U32(data + tableOffset + 4 * i);
        tableOffset += 12;
      }
      break;
    default:
      return spi::kUnknownFormat;
  }

  // Colour entries: biClrUsed (at most 2^bpp), or a full table; none above 8 bpp.
  uint32_t entrySize = layout->core ? 3 : 4;
  uint32_t colors = 0;
  if (bpp <= 8) {
    uint32_t full = 1u << bpp;
    colors = header.clrUsed == 0 || header.clrUsed > full ? full : header.clrUsed;
    // OS/2 files may carry fewer triples than the depth allows: as many as fit before the
    // pixels.
    uint32_t offBits = U32(data + 10);
    if (layout->core && offBits > tableOffset && (offBits - tableOffset) / entrySize < colors)
      colors = (offBits - tableOffset) / entrySize;
    if (colors == 0) return spi::kBrokenData;
  }
  header.clrUsed = colors;
  layout->tableOffset = tableOffset;
  if (size - tableOffset < uint64_t{colors} * entrySize) return spi::kBrokenData;
  uint32_t offBits = U32(data + 10);
  layout->pixelOffset = offBits != 0 ? offBits : tableOffset + size_t{colors} * entrySize;
  if (layout->pixelOffset < kFileHeaderBytes + headerSize || layout->pixelOffset >= size)
    return spi::kBrokenData;
  return spi::kOk;
}

// Walks an RLE8 (bitCount 8) or RLE4 (bitCount 4) stream: true when every run starts in a
// row of the width x height picture, every move stays inside it, every byte it reads lies
// inside the stream's `size` bytes, and it ends with an end-of-bitmap code. Pixels of a row
// past the width are dropped, as readers do: encoders write whole padded rows (a 257-pixel
// row as 260). `highest` receives the highest colour index it draws.
bool CheckRle(const uint8_t* stream, size_t size, uint32_t width, uint32_t height, uint16_t bitCount,
              uint32_t* highest) {
  uint64_t x = 0;
  uint64_t y = 0;
  uint32_t top = 0;
  size_t at = 0;
  while (size - at >= 2) {
    uint32_t count = stream[at];
    uint32_t value = stream[at + 1];
    at += 2;
    if (count != 0) {
      // A run of `count` pixels: one index at RLE8, two alternating at RLE4.
      if (y >= height) return false;
      uint64_t drawn = x + count > width ? width - x : count;
      uint32_t high = bitCount == 8 ? value : value >> 4;
      if (bitCount == 4 && drawn > 1 && (value & 15) > high) high = value & 15;
      if (drawn > 0 && high > top) top = high;
      x += drawn;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        if (y > height) return false;
        break;
      case 1:  // end of bitmap
        *highest = top;
        return true;
      case 2:  // move right and up
        if (size - at < 2) return false;
        x += stream[at];
        y += stream[at + 1];
        at += 2;
        if (x > width || y > height) return false;
        break;
      default: {  // `value` pixels as they are, padded to a 16-bit boundary
        uint32_t bytes = bitCount == 8 ? value : (value + 1) / 2;
        uint32_t padded = bytes + (bytes & 1);
        if (y >= height || size - at < padded) return false;
        uint64_t drawn = x + value > width ? width - x : value;
        for (uint32_t i = 0; i < drawn; ++i) {
          uint32_t index = bitCount == 8 ? stream[at + i] : (stream[at + i / 2] >> (i % 2 ? 0 : 4)) & 15;
          if (index > top) top = index;
        }
        x += drawn;
        at += padded;
        break;
      }
    }
  }
  return false;
}

// The highest colour index the rows of an uncompressed palette picture use.
uint32_t HighestIndex(const uint8_t* pixels, uint64_t stride, uint32_t rows, uint32_t width, uint16_t bitCount) {
  uint32_t top = 0;
  uint32_t perByte = 8 / bitCount;
  uint32_t mask = (1u << bitCount) - 1;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row = pixels + stride * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t shift = 8 - bitCount * (x % perByte + 1);
      uint32_t index = (row[x / perByte] >> shift) & mask;
      if (index > top) top = index;
    }
  }
  return top;
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Channel {
  uint32_t mask;
  uint32_t shift;
  uint32_t max;  // mask >> shift
};

Channel MakeChannel(uint32_t mask) {
  Channel channel = {mask, 0, 0};
  if (mask == 0) return channel;
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  channel.max = mask >> channel.shift;
  return channel;
}

uint8_t ChannelValue(uint32_t pixel, const Channel& channel) {
  if (channel.max == 0) return 0;
  uint64_t value = (pixel & channel.mask) >> channel.shift;
  return static_cast<uint8_t>((value * 255 + channel.max / 2) / channel.max);
}

uint32_t PixelAt(const uint8_t* row, uint32_t x, uint16_t bitCount) {
  return bitCount == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
}

// Whether the alpha channel of a bit-field picture shows: some pixel below full opacity,
// and not every pixel at 0, which is how many writers fill a channel they do not use.
bool AlphaShows(const uint8_t* pixels, uint64_t stride, uint32_t rows, uint32_t width, uint16_t bitCount,
                uint32_t alphaMask) {
  bool belowFull = false;
  bool aboveZero = false;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* row = pixels + stride * y;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t alpha = PixelAt(row, x, bitCount) & alphaMask;
      if (alpha != alphaMask) belowFull = true;
      if (alpha != 0) aboveZero = true;
      if (belowFull && aboveZero) return true;
    }
  }
  return false;
}

// A bit-field picture with alpha as a 32-bit BGRA picture with straight alpha.
int DecodeWithAlpha(const BmpLayout& layout, const uint8_t* pixels, uint64_t stride, spi::DibPicture* picture,
                    spi::Progress* progress) {
  const spi::DibHeader& header = layout.header;
  uint32_t width = static_cast<uint32_t>(header.width);
  int result = picture->Create(width, layout.rows, 32, 0);
  if (result != spi::kOk) return result;
  Channel red = MakeChannel(layout.masks[0]);
  Channel green = MakeChannel(layout.masks[1]);
  Channel blue = MakeChannel(layout.masks[2]);
  Channel alpha = MakeChannel(layout.alphaMask);
  if (progress->Row(0, layout.rows)) return spi::kCancelled;
  for (uint32_t y = 0; y < layout.rows; ++y) {
    uint32_t stored = layout.topDown ? y : layout.rows - 1 - y;
    const uint8_t* in = pixels + stride * stored;
    uint8_t* out = picture->RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      uint32_t pixel = PixelAt(in, x, header.bitCount);
      out[0] = ChannelValue(pixel, blue);
      out[1] = ChannelValue(pixel, green);
      out[2] = ChannelValue(pixel, red);
      out[3] = ChannelValue(pixel, alpha);
    }
    if (progress->Row(y + 1, layout.rows)) return spi::kCancelled;
  }
  return spi::kOk;
}

}  // namespace

bool IsBmpHead(const spi::Head& head) {
  return head.size >= kFileHeaderBytes + 4 && head.data[0] == 'B' && head.data[1] == 'M' &&
         KnownHeaderSize(U32(head.data + kFileHeaderBytes));
}

int DecodeBmp(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  BmpLayout layout;
  int result = ReadLayout(data, size, &layout);
  if (result != spi::kOk) return result;
  spi::DibHeader header = layout.header;
  bool compressed = header.compression == spi::kDibRle8 || header.compression == spi::kDibRle4;
  bool bitfields = header.compression == spi::kDibBitfields;
  size_t available = size - layout.pixelOffset;
  const uint8_t* pixels = data + layout.pixelOffset;
  uint32_t width = static_cast<uint32_t>(header.width);
  uint64_t stride = spi::RowStride(width, header.bitCount);
  uint64_t pixelBytes;
  uint32_t highest = 0;
  if (compressed) {
    pixelBytes = header.sizeImage != 0 && header.sizeImage <= available ? header.sizeImage : available;
    if (!CheckRle(pixels, static_cast<size_t>(pixelBytes), width, layout.rows, header.bitCount, &highest))
      return spi::kBrokenData;
  } else {
    pixelBytes = stride * layout.rows;
    if (pixelBytes > spi::kMaxPixelBytes) return spi::kOutOfMemory;
    if (pixelBytes > available) return spi::kBrokenData;
    if (header.bitCount <= 8) highest = HighestIndex(pixels, stride, layout.rows, width, header.bitCount);
    if (bitfields && layout.alphaMask != 0 &&
        AlphaShows(pixels, stride, layout.rows, width, header.bitCount, layout.alphaMask))
      return DecodeWithAlpha(layout, pixels, stride, picture, progress);
  }
  header.sizeImage = static_cast<uint32_t>(pixelBytes);
  uint32_t fileColors = header.clrUsed;
  if (header.bitCount <= 8 && highest >= fileColors) header.clrUsed = 1u << header.bitCount;
  uint64_t tableBytes = (bitfields ? 12 : 0) + (header.bitCount <= 8 ? 256 * sizeof(spi::DibColor) : 0);
  result = picture->Allocate(sizeof(spi::DibHeader) + tableBytes, pixelBytes);
  if (result != spi::kOk) return result;

  std::memcpy(picture->Header(), &header, sizeof(header));
  uint8_t* table = picture->HeaderBytes() + sizeof(spi::DibHeader);
  if (bitfields) {
    std::memcpy(table, layout.masks, sizeof(layout.masks));
    table += sizeof(layout.masks);
  }
  // Entries past the file's own table stay zero: black.
  spi::DibColor* colors = reinterpret_cast<spi::DibColor*>(table);
  const uint8_t* entry = data + layout.tableOffset;
  for (uint32_t i = 0; i < fileColors; ++i, entry += layout.core ? 3 : 4)
    colors[i] = spi::DibColor{entry[0], entry[1], entry[2], 0};

  if (progress->Row(0, layout.rows)) return spi::kCancelled;
  if (compressed) {
    std::memcpy(picture->Pixels(), pixels, static_cast<size_t>(pixelBytes));
    if (progress->Row(layout.rows, layout.rows)) return spi::kCancelled;
    return spi::kOk;
  }
  for (uint32_t y = 0; y < layout.rows; ++y) {
    uint32_t from = layout.topDown ? layout.rows - 1 - y : y;
    std::memcpy(picture->Pixels() + stride * y, pixels + stride * from, static_cast<size_t>(stride));
    if (progress->Row(y + 1, layout.rows)) return spi::kCancelled;
  }
  return spi::kOk;
}

}  // namespace bmp
