// BMP input plug-in, by its own code. Hands back 1/4/8/16/24/32 bpp pictures with a
// 40-byte header: BI_BITFIELDS masks follow the header, OS/2 headers (12 bytes) and their
// RGB triples become a 40-byte header with RGBQUADs, larger headers (52 to 124 bytes) are
// cut to 40 bytes. Top-down pictures are flipped to bottom-up; RLE8/RLE4 data is handed
// back compressed, as the file has it.
#include <windows.h>

#include <cstring>

#include "spi_common.h"

namespace {

const char* const kInfo[] = {
    "00IN",
    "pelmora BMP plug-in 1.0",
    "*.bmp;*.dib",
    "BMP ファイル",
};

constexpr size_t kFileHeaderBytes = 14;
constexpr DWORD kCoreHeaderBytes = 12;

uint32_t U16(const BYTE* p) { return p[0] | (p[1] << 8); }
uint32_t U32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

bool KnownHeaderSize(uint32_t size) {
  return size == kCoreHeaderBytes || size == 40 || size == 52 || size == 56 || size == 64 ||
         size == 108 || size == 124;
}

bool IsBmpHead(const spi::Head& head) {
  return head.size >= kFileHeaderBytes + 4 && head.data[0] == 'B' && head.data[1] == 'M' &&
         KnownHeaderSize(U32(head.data + kFileHeaderBytes));
}

// What the file's headers say, in 40-byte header terms.
struct BmpLayout {
  BITMAPINFOHEADER header;
  bool core;              // OS/2 header: colour entries are RGB triples
  uint32_t rows;          // |biHeight|
  bool topDown;
  DWORD masks[3];
  size_t tableOffset;     // first colour entry in the file
  size_t pixelOffset;
};

int ReadLayout(const BYTE* data, size_t size, BmpLayout* layout) {
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return spi::kUnknownFormat;
  if (size < kFileHeaderBytes + 4) return spi::kBrokenData;
  const BYTE* info = data + kFileHeaderBytes;
  uint32_t headerSize = U32(info);
  if (!KnownHeaderSize(headerSize)) return spi::kUnknownFormat;
  if (headerSize > size - kFileHeaderBytes) return spi::kBrokenData;
  BITMAPINFOHEADER& header = layout->header;
  std::memset(&header, 0, sizeof(header));
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biPlanes = 1;
  int32_t height;
  if (headerSize == kCoreHeaderBytes) {
    layout->core = true;
    header.biWidth = static_cast<LONG>(U16(info + 4));
    height = static_cast<int32_t>(U16(info + 6));
    header.biBitCount = static_cast<WORD>(U16(info + 10));
    header.biCompression = BI_RGB;
  } else {
    layout->core = false;
    header.biWidth = static_cast<LONG>(U32(info + 4));
    height = static_cast<int32_t>(U32(info + 8));
    header.biBitCount = static_cast<WORD>(U16(info + 14));
    header.biCompression = U32(info + 16);
    header.biSizeImage = U32(info + 20);
    header.biXPelsPerMeter = static_cast<LONG>(U32(info + 24));
    header.biYPelsPerMeter = static_cast<LONG>(U32(info + 28));
    header.biClrUsed = U32(info + 32);
    // OS/2 2.x headers use 3 and 4 for Huffman and RLE24 compression.
    if (headerSize == 64 && header.biCompression > BI_RLE4) return spi::kUnknownFormat;
  }
  WORD bpp = header.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return spi::kBrokenData;
  if (layout->core && (bpp == 16 || bpp == 32)) return spi::kBrokenData;
  if (header.biWidth <= 0 || height == 0 || height == INT32_MIN) return spi::kBrokenData;
  layout->topDown = height < 0;
  layout->rows = static_cast<uint32_t>(height < 0 ? -height : height);
  header.biHeight = static_cast<LONG>(layout->rows);

  size_t tableOffset = kFileHeaderBytes + headerSize;
  switch (header.biCompression) {
    case BI_RGB:
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bpp != (header.biCompression == BI_RLE8 ? 8 : 4) || layout->topDown) return spi::kBrokenData;
      break;
    case BI_BITFIELDS:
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
    colors = header.biClrUsed == 0 || header.biClrUsed > full ? full : header.biClrUsed;
    // OS/2 files may carry fewer triples than the depth allows: as many as fit before the
    // pixels.
    uint32_t offBits = U32(data + 10);
    if (layout->core && offBits > tableOffset && (offBits - tableOffset) / entrySize < colors)
      colors = (offBits - tableOffset) / entrySize;
    if (colors == 0) return spi::kBrokenData;
  }
  header.biClrUsed = colors;
  layout->tableOffset = tableOffset;
  if (size - tableOffset < uint64_t{colors} * entrySize) return spi::kBrokenData;
  uint32_t offBits = U32(data + 10);
  layout->pixelOffset = offBits != 0 ? offBits : tableOffset + size_t{colors} * entrySize;
  if (layout->pixelOffset < kFileHeaderBytes + headerSize || layout->pixelOffset >= size)
    return spi::kBrokenData;
  return spi::kOk;
}

int DecodeBmp(const BYTE* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  BmpLayout layout;
  int result = ReadLayout(data, size, &layout);
  if (result != spi::kOk) return result;
  BITMAPINFOHEADER header = layout.header;
  bool compressed = header.biCompression == BI_RLE8 || header.biCompression == BI_RLE4;
  bool bitfields = header.biCompression == BI_BITFIELDS;
  size_t available = size - layout.pixelOffset;
  uint64_t stride = spi::RowStride(static_cast<uint32_t>(header.biWidth), header.biBitCount);
  uint64_t pixelBytes;
  if (compressed) {
    pixelBytes = header.biSizeImage != 0 && header.biSizeImage <= available ? header.biSizeImage : available;
  } else {
    pixelBytes = stride * layout.rows;
    if (pixelBytes > spi::kMaxPixelBytes) return spi::kOutOfMemory;
    if (pixelBytes > available) return spi::kBrokenData;
  }
  header.biSizeImage = static_cast<DWORD>(pixelBytes);
  uint64_t tableBytes = (bitfields ? 12 : 0) + (header.biBitCount <= 8 ? 256 * sizeof(RGBQUAD) : 0);
  result = picture->Allocate(sizeof(BITMAPINFOHEADER) + tableBytes, pixelBytes);
  if (result != spi::kOk) return result;

  std::memcpy(picture->Header(), &header, sizeof(header));
  BYTE* table = picture->HeaderBytes() + sizeof(BITMAPINFOHEADER);
  if (bitfields) {
    std::memcpy(table, layout.masks, sizeof(layout.masks));
    table += sizeof(layout.masks);
  }
  RGBQUAD* colors = reinterpret_cast<RGBQUAD*>(table);
  const BYTE* entry = data + layout.tableOffset;
  for (DWORD i = 0; i < header.biClrUsed; ++i, entry += layout.core ? 3 : 4)
    colors[i] = RGBQUAD{entry[0], entry[1], entry[2], 0};

  const BYTE* pixels = data + layout.pixelOffset;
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

}  // namespace

extern "C" {

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::CopyInfoText(kInfo, sizeof(kInfo) / sizeof(kInfo[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD dw) { return spi::IsSupportedHead(dw, IsBmpHead); }

int WINAPI GetPicture(LPCSTR buf, LONG len, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, DecodeBmp);
}

int WINAPI GetPreview(LPCSTR, LONG, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG) {
  return spi::kNotImplemented;
}

}  // extern "C"
