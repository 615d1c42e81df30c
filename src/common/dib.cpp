#include "common/dib.h"

bool DibRowStride(LONG width, WORD bitCount, uint32_t* stride) {
  if (width <= 0 || bitCount == 0) return false;
  uint64_t bits = static_cast<uint64_t>(width) * bitCount;
  uint64_t bytes = (bits + 31) / 32 * 4;
  if (bytes > UINT32_MAX) return false;
  *stride = static_cast<uint32_t>(bytes);
  return true;
}

uint32_t DibRowCount(const BITMAPINFOHEADER& header) {
  int64_t height = header.biHeight;
  return static_cast<uint32_t>(height < 0 ? -height : height);
}

uint32_t DibColorCount(const BITMAPINFOHEADER& header) {
  if (header.biClrUsed == 0 && header.biBitCount <= 8) return 1u << header.biBitCount;
  return header.biClrUsed;
}

// The masks take bytes 40 to 51 of the header block.
static const DWORD kMasksEnd = sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD);

static bool HasSeparateMasks(const BITMAPINFOHEADER& header) {
  return header.biCompression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER);
}

bool DibMasksInPlace(const BITMAPINFOHEADER& header) {
  if (header.biCompression != BI_BITFIELDS) return true;
  return header.biSize == sizeof(BITMAPINFOHEADER) || header.biSize >= kMasksEnd;
}

uint64_t DibTableBytes(const BITMAPINFOHEADER& header) {
  uint64_t masks = HasSeparateMasks(header) ? 3 * sizeof(DWORD) : 0;
  return masks + static_cast<uint64_t>(DibColorCount(header)) * sizeof(RGBQUAD);
}

const RGBQUAD* DibColorTable(const BITMAPINFOHEADER* header) {
  const BYTE* table = reinterpret_cast<const BYTE*>(header) + header->biSize;
  if (HasSeparateMasks(*header)) table += 3 * sizeof(DWORD);
  return reinterpret_cast<const RGBQUAD*>(table);
}

void DibChannelMasks(const BITMAPINFOHEADER* header, DWORD* red, DWORD* green, DWORD* blue) {
  if (header->biCompression == BI_BITFIELDS) {
    // After a 40-byte header the masks follow it; headers of 52 bytes or more carry them
    // at byte 40.
    const DWORD* masks = reinterpret_cast<const DWORD*>(
        reinterpret_cast<const BYTE*>(header) + sizeof(BITMAPINFOHEADER));
    *red = masks[0];
    *green = masks[1];
    *blue = masks[2];
  } else if (header->biBitCount == 16) {
    *red = 0x7C00;
    *green = 0x03E0;
    *blue = 0x001F;
  } else {
    *red = 0x00FF0000;
    *green = 0x0000FF00;
    *blue = 0x000000FF;
  }
}
