#include "dib_picture.h"

namespace spi {

bool Progress::Report(int num, int denom) { return callback_ && callback_(num, denom, context_); }

bool Progress::Row(uint32_t done, uint32_t total) {
  if (done % 32 != 0 && done != total) return false;
  return Report(static_cast<int>(done), static_cast<int>(total));
}

uint64_t RowStride(uint32_t width, uint16_t bitCount) {
  return (uint64_t{width} * bitCount + 31) / 32 * 4;
}

DibPicture::~DibPicture() { FreeBlocks(); }

void DibPicture::FreeBlocks() {
  if (header_) allocator_->Free(header_);
  if (pixels_) allocator_->Free(pixels_);
  header_ = nullptr;
  pixels_ = nullptr;
  headerSize_ = 0;
  pixelSize_ = 0;
}

int DibPicture::Allocate(uint64_t headerBytes, uint64_t pixelBytes) {
  if (pixelBytes > kMaxPixelBytes || headerBytes > kMaxPixelBytes) return kOutOfMemory;
  FreeBlocks();
  header_ = allocator_->Allocate(static_cast<size_t>(headerBytes));
  pixels_ = allocator_->Allocate(static_cast<size_t>(pixelBytes));
  if (!header_ || !pixels_) return kOutOfMemory;
  headerSize_ = static_cast<size_t>(headerBytes);
  pixelSize_ = static_cast<size_t>(pixelBytes);
  return kOk;
}

int DibPicture::Create(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colors) {
  if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff) return kBrokenData;
  uint64_t stride = RowStride(width, bitCount);
  uint64_t pixelBytes = stride * height;
  if (pixelBytes > kMaxPixelBytes) return kOutOfMemory;
  uint32_t room = bitCount <= 8 ? 256 : colors;
  int result = Allocate(sizeof(DibHeader) + uint64_t{room} * sizeof(DibColor), pixelBytes);
  if (result != kOk) return result;
  stride_ = static_cast<uint32_t>(stride);
  height_ = height;
  DibHeader* header = Header();
  header->size = sizeof(DibHeader);
  header->width = static_cast<int32_t>(width);
  header->height = static_cast<int32_t>(height);
  header->planes = 1;
  header->bitCount = bitCount;
  header->compression = kDibRgb;
  header->sizeImage = static_cast<uint32_t>(pixelBytes);
  header->clrUsed = colors;
  return kOk;
}

void DibPicture::CoverIndices() {
  uint32_t width = static_cast<uint32_t>(Header()->width);
  uint32_t highest = 0;
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* row = RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x) {
      if (row[x] > highest) highest = row[x];
    }
  }
  if (highest >= Header()->clrUsed) Header()->clrUsed = highest + 1;
}

void DibPicture::Release(void** header, void** pixels) {
  *header = header_;
  *pixels = pixels_;
  header_ = nullptr;
  pixels_ = nullptr;
  headerSize_ = 0;
  pixelSize_ = 0;
}

void DibPicture::Replace(DibPicture* other) {
  FreeBlocks();
  header_ = other->header_;
  pixels_ = other->pixels_;
  headerSize_ = other->headerSize_;
  pixelSize_ = other->pixelSize_;
  stride_ = other->stride_;
  height_ = other->height_;
  other->header_ = nullptr;
  other->pixels_ = nullptr;
  other->headerSize_ = 0;
  other->pixelSize_ = 0;
}

int DibPicture::ApplyPaletteAlpha(const uint8_t (&alpha)[256]) {
  uint32_t width = static_cast<uint32_t>(Header()->width);
  bool transparent = false;
  for (uint32_t y = 0; y < height_ && !transparent; ++y) {
    const uint8_t* row = RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x) {
      if (alpha[row[x]] != 255) {
        transparent = true;
        break;
      }
    }
  }
  if (!transparent) return kOk;

  DibPicture bgra(allocator_);
  int result = bgra.Create(width, height_, 32, 0);
  if (result != kOk) return result;
  const DibColor* table = Colors();
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* in = RowFromTop(y);
    uint8_t* out = bgra.RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const DibColor& color = table[in[x]];
      out[0] = color.blue;
      out[1] = color.green;
      out[2] = color.red;
      out[3] = alpha[in[x]];
    }
  }
  Replace(&bgra);
  return kOk;
}

}  // namespace spi
