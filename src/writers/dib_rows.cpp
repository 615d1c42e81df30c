#include "writers/dib_rows.h"

#include "common/dib.h"

namespace {

ChannelMask MakeChannel(DWORD mask) {
  ChannelMask channel = {mask, 0, 0};
  if (mask == 0) return channel;
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  channel.max = mask >> channel.shift;
  return channel;
}

// The channel's value scaled to 0..255, rounded.
BYTE ChannelValue(DWORD pixel, const ChannelMask& channel) {
  if (channel.max == 0) return 0;
  uint64_t value = (pixel & channel.mask) >> channel.shift;
  return static_cast<BYTE>((value * 255 + channel.max / 2) / channel.max);
}

void* HeapAllocate(uint64_t bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFFF) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes));
}

uint32_t IndexAt(const BYTE* row, WORD bits, uint32_t x) {
  switch (bits) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    default: return row[x];
  }
}

// Where an RLE stream stands: the next byte, the column and the stored row it is in.
struct RleCursor {
  SIZE_T offset;
  uint32_t x;
  uint32_t row;
  bool ended;
};

void PutIndex(BYTE* indices, bool four, uint32_t width, uint32_t x, BYTE value) {
  if (!indices || x >= width) return;  // pixels past the row's end are dropped
  if (!four) {
    indices[x] = value;
  } else if (x % 2 == 0) {
    indices[x / 2] = static_cast<BYTE>((indices[x / 2] & 0x0F) | (value << 4));
  } else {
    indices[x / 2] = static_cast<BYTE>((indices[x / 2] & 0xF0) | (value & 0x0F));
  }
}

// Decodes the stream from the cursor until it leaves the cursor's row (end of line, a
// delta to a later row, end of bitmap, or the end of the block). Never reads past the
// block; pixels go to `indices` (may be null: only walk) and never past the row.
void WalkRleRow(const DibPicture& picture, RleCursor* cursor, BYTE* indices) {
  const BYTE* data = picture.pixels;
  const SIZE_T size = picture.pixelBytes;
  const bool four = picture.kind == RowKind::Rle4;
  const uint32_t width = picture.width;
  const uint32_t row = cursor->row;
  auto advance = [&](uint32_t by) {
    cursor->x = cursor->x + by > width ? width : cursor->x + by;
  };

  for (;;) {
    if (size - cursor->offset < 2) break;
    BYTE count = data[cursor->offset];
    BYTE value = data[cursor->offset + 1];
    cursor->offset += 2;

    if (count > 0) {  // a run: `count` pixels of one index (RLE4: two alternating)
      for (uint32_t i = 0; i < count && cursor->x < width; ++i) {
        BYTE index = four ? static_cast<BYTE>(i % 2 ? value & 15 : value >> 4) : value;
        PutIndex(indices, four, width, cursor->x, index);
        advance(1);
      }
      continue;
    }
    if (value == 0) {  // end of line
      cursor->row = row + 1;
      cursor->x = 0;
      return;
    }
    if (value == 1) break;  // end of bitmap
    if (value == 2) {       // delta: right and up
      if (size - cursor->offset < 2) break;
      BYTE dx = data[cursor->offset];
      BYTE dy = data[cursor->offset + 1];
      cursor->offset += 2;
      advance(dx);
      if (dy > 0) {
        cursor->row = row + dy;
        return;
      }
      continue;
    }

    // Absolute mode: `value` indices as they stand, padded to a 16-bit boundary.
    SIZE_T bytes = four ? (value + 1u) / 2 : value;
    SIZE_T available = size - cursor->offset;
    const BYTE* literal = data + cursor->offset;
    for (uint32_t i = 0; i < value; ++i) {
      SIZE_T at = four ? i / 2 : i;
      if (at >= available) break;
      BYTE index = four ? static_cast<BYTE>(i % 2 ? literal[at] & 15 : literal[at] >> 4)
                        : literal[at];
      PutIndex(indices, four, width, cursor->x, index);
      advance(1);
    }
    SIZE_T padded = (bytes + 1) & ~static_cast<SIZE_T>(1);
    if (padded > available) break;
    cursor->offset += padded;
  }
  cursor->ended = true;
}

}  // namespace

bool DescribePicture(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                     DibPicture* picture) {
  const auto* header = static_cast<const BITMAPINFOHEADER*>(headerBlock);
  DibPicture p = {};
  p.header = header;
  p.pixels = static_cast<const BYTE*>(pixelBlock);
  p.pixelBytes = pixelBlockSize;
  p.bitCount = header->biBitCount;
  if (header->biWidth <= 0 || header->biHeight == 0) return false;
  p.width = static_cast<uint32_t>(header->biWidth);
  p.height = DibRowCount(*header);
  p.topDown = header->biHeight < 0;
  if (!DibRowStride(header->biWidth, header->biBitCount, &p.stride)) return false;

  const DWORD compression = header->biCompression;
  const WORD bits = header->biBitCount;
  if (compression == BI_RLE8 && bits == 8) {
    p.kind = RowKind::Rle8;
  } else if (compression == BI_RLE4 && bits == 4) {
    p.kind = RowKind::Rle4;
  } else if (compression == BI_RGB && (bits == 1 || bits == 4 || bits == 8)) {
    p.kind = RowKind::Palette;
  } else if (compression == BI_RGB && bits == 24) {
    p.kind = RowKind::Bgr;
  } else if (compression == BI_RGB && bits == 32) {
    p.kind = RowKind::Bgrx;
  } else if ((compression == BI_RGB || compression == BI_BITFIELDS) && bits == 16) {
    p.kind = RowKind::Masked;
  } else if (compression == BI_BITFIELDS && bits == 32) {
    p.kind = RowKind::Masked;
  } else {
    return false;
  }
  if (p.kind != RowKind::Rle8 && p.kind != RowKind::Rle4 &&
      static_cast<uint64_t>(p.stride) * p.height > pixelBlockSize) {
    return false;
  }

  if (bits <= 8) {
    p.indexBits = bits;
    p.colors = DibColorTable(header);
    p.colorCount = DibColorCount(*header);
    if (p.colorCount > (1u << bits)) p.colorCount = 1u << bits;
  }
  if (p.kind == RowKind::Masked) {
    DWORD masks[3];
    DibChannelMasks(header, &masks[0], &masks[1], &masks[2]);
    for (int i = 0; i < 3; ++i) p.channels[i] = MakeChannel(masks[i]);
  }
  *picture = p;
  return true;
}

bool PaletteLength(const DibPicture& picture, uint32_t* length) {
  *length = picture.colorCount;
  const uint32_t full = 1u << picture.indexBits;
  if (picture.indexBits == 0 || picture.colorCount >= full) return true;

  PictureRows rows;
  if (!rows.Prepare(picture, PictureRows::Form::Native)) return false;
  uint32_t highest = 0;
  for (uint32_t top = 0; top < picture.height && highest + 1 < full; ++top) {
    const BYTE* row = rows.Row(top);
    for (uint32_t x = 0; x < picture.width; ++x) {
      uint32_t index = IndexAt(row, picture.indexBits, x);
      if (index > highest) highest = index;
    }
  }
  if (highest >= *length) *length = highest + 1;
  return true;
}

bool FillerIsZero(const DibPicture& picture) {
  for (uint32_t r = 0; r < picture.height; ++r) {
    const BYTE* row = picture.pixels + static_cast<SIZE_T>(r) * picture.stride;
    for (uint32_t x = 0; x < picture.width; ++x) {
      if (row[4 * x + 3] != 0) return false;
    }
  }
  return true;
}

bool IsGreyRamp(const DibPicture& picture) {
  bool indexed = picture.kind == RowKind::Palette || picture.kind == RowKind::Rle8;
  if (!indexed || picture.indexBits != 8 || picture.colorCount != 256) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const RGBQUAD& entry = picture.colors[i];
    if (entry.rgbRed != i || entry.rgbGreen != i || entry.rgbBlue != i) return false;
  }
  return true;
}

bool IsGreyPalette(const DibPicture& picture) {
  bool indexed = picture.kind == RowKind::Palette || picture.kind == RowKind::Rle8 || picture.kind == RowKind::Rle4;
  if (!indexed) return false;
  for (uint32_t i = 0; i < picture.colorCount; ++i) {
    const RGBQUAD& entry = picture.colors[i];
    if (entry.rgbRed != entry.rgbGreen || entry.rgbGreen != entry.rgbBlue) return false;
  }
  return true;
}

bool PictureRows::InPlace() const {
  switch (picture_.kind) {
    case RowKind::Bgr: return true;
    case RowKind::Palette: return form_ == Form::Native || (form_ == Form::Grey && greyRamp_);
    case RowKind::Bgrx: return form_ == Form::Native;
    default: return false;
  }
}

bool PictureRows::Prepare(const DibPicture& picture, Form form) {
  picture_ = picture;
  form_ = form;
  overWhite_ = form == Form::BgrOverWhite && picture.kind == RowKind::Bgrx && !FillerIsZero(picture);
  scratchBytes_ = indexBytes_ = 0;
  wantBgr_ = wantGrey_ = greyRamp_ = false;
  if (form == Form::Grey) {
    if (!IsGreyPalette(picture)) return false;
    greyRamp_ = IsGreyRamp(picture);
    for (uint32_t i = 0; i < 256; ++i) greyOf_[i] = i < picture.colorCount ? picture.colors[i].rgbRed : 0;
  }
  const bool rle = picture.kind == RowKind::Rle8 || picture.kind == RowKind::Rle4;
  if (rle && !IndexRle()) return false;
  if (InPlace()) return true;

  uint64_t indexBytes = rle ? (static_cast<uint64_t>(picture.width) * picture.indexBits + 7) / 8 : 0;
  wantGrey_ = form == Form::Grey;
  wantBgr_ = !wantGrey_ && (form != Form::Native || picture.kind == RowKind::Masked);
  uint64_t outBytes = wantGrey_ ? picture.width : wantBgr_ ? 3 * static_cast<uint64_t>(picture.width) : 0;
  buffer_.Reset(HeapAllocate(indexBytes + outBytes));
  if (!buffer_.Valid()) return false;
  indexBytes_ = static_cast<SIZE_T>(indexBytes);
  scratchBytes_ = static_cast<SIZE_T>(indexBytes + outBytes);
  return true;
}

const BYTE* PictureRows::Row(uint32_t top) { return RowAt(top, static_cast<BYTE*>(buffer_.Get())); }

const BYTE* PictureRows::RowAt(uint32_t top, BYTE* scratch) const {
  uint32_t memoryRow = picture_.topDown ? top : picture_.height - 1 - top;
  BYTE* converted = wantBgr_ || wantGrey_ ? scratch + indexBytes_ : nullptr;
  const BYTE* row;
  if (picture_.kind == RowKind::Rle8 || picture_.kind == RowKind::Rle4) {
    ExpandRle(memoryRow, scratch);
    row = scratch;
  } else {
    row = picture_.pixels + static_cast<SIZE_T>(memoryRow) * picture_.stride;
    if (InPlace()) return row;
  }
  if (!converted) return row;
  if (wantGrey_) {
    ToGrey(row, converted);
  } else {
    ToBgr(row, converted);
  }
  return converted;
}

void PictureRows::ToGrey(const BYTE* indices, BYTE* grey) const {
  for (uint32_t x = 0; x < picture_.width; ++x) grey[x] = greyOf_[IndexAt(indices, picture_.indexBits, x)];
}

void PictureRows::ToBgr(const BYTE* row, BYTE* bgr) const {
  const DibPicture& p = picture_;
  for (uint32_t x = 0; x < p.width; ++x, bgr += 3) {
    switch (p.kind) {
      case RowKind::Bgr:
        CopyMemory(bgr, row + 3 * x, 3);
        break;
      case RowKind::Bgrx:  // filler dropped; alpha dropped or composited over white
        if (overWhite_) {
          const BYTE* pixel = row + 4 * x;
          unsigned alpha = pixel[3];
          for (int c = 0; c < 3; ++c)
            bgr[c] = static_cast<BYTE>((pixel[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        } else {
          CopyMemory(bgr, row + 4 * x, 3);
        }
        break;
      case RowKind::Masked: {
        DWORD pixel = 0;
        if (p.bitCount == 16) {
          pixel = row[2 * x] | (row[2 * x + 1] << 8);
        } else {
          CopyMemory(&pixel, row + 4 * x, 4);
        }
        bgr[0] = ChannelValue(pixel, p.channels[2]);
        bgr[1] = ChannelValue(pixel, p.channels[1]);
        bgr[2] = ChannelValue(pixel, p.channels[0]);
        break;
      }
      default: {  // indices; one beyond the table is black
        uint32_t index = IndexAt(row, p.indexBits, x);
        if (index < p.colorCount) {
          bgr[0] = p.colors[index].rgbBlue;
          bgr[1] = p.colors[index].rgbGreen;
          bgr[2] = p.colors[index].rgbRed;
        } else {
          bgr[0] = bgr[1] = bgr[2] = 0;
        }
        break;
      }
    }
  }
}

bool PictureRows::IndexRle() {
  uint64_t bytes = static_cast<uint64_t>(picture_.height) * sizeof(RleEntry);
  rleEntries_.Reset(HeapAllocate(bytes));
  if (!rleEntries_.Valid()) return false;
  auto* entries = static_cast<RleEntry*>(rleEntries_.Get());
  for (uint32_t r = 0; r < picture_.height; ++r) entries[r] = {kNoEntry, 0};

  // One walk through the stream without drawing notes where it enters each row, so that
  // any row can later be expanded on its own, in any order and as often as needed.
  RleCursor cursor = {0, 0, 0, false};
  while (!cursor.ended && cursor.row < picture_.height) {
    entries[cursor.row] = {static_cast<DWORD>(cursor.offset), cursor.x};
    WalkRleRow(picture_, &cursor, nullptr);
  }
  return true;
}

void PictureRows::ExpandRle(uint32_t memoryRow, BYTE* indices) const {
  SIZE_T rowBytes = (static_cast<SIZE_T>(picture_.width) * picture_.indexBits + 7) / 8;
  ZeroMemory(indices, rowBytes);
  const auto* entries = static_cast<const RleEntry*>(rleEntries_.Get());
  const RleEntry& entry = entries[memoryRow];
  if (entry.offset == kNoEntry) return;
  RleCursor cursor = {entry.offset, entry.x, memoryRow, false};
  WalkRleRow(picture_, &cursor, indices);
}
