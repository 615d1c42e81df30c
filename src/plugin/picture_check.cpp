#include "plugin/picture_check.h"

#include <cstdint>

#include "common/dib.h"
#include "common/holders.h"

static bool KnownBitCount(WORD bitCount) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

static bool KnownCompression(DWORD compression, WORD bitCount) {
  switch (compression) {
    case BI_RGB:
      return true;
    case BI_BITFIELDS:
      return bitCount == 16 || bitCount == 32;
    case BI_RLE8:
      return bitCount == 8;
    case BI_RLE4:
      return bitCount == 4;
    default:
      return false;
  }
}

static bool CheckHeader(const BITMAPINFOHEADER& info, SIZE_T headerBytes, SIZE_T pixelBytes) {
  if (info.biSize < sizeof(BITMAPINFOHEADER) || info.biSize > headerBytes) return false;
  if (info.biWidth <= 0 || info.biHeight == 0) return false;
  if (!KnownBitCount(info.biBitCount)) return false;
  if (!KnownCompression(info.biCompression, info.biBitCount)) return false;
  if (!DibMasksInPlace(info)) return false;
  if (static_cast<uint64_t>(info.biSize) + DibTableBytes(info) > headerBytes) return false;
  if (pixelBytes == 0) return false;
  // A compressed picture is stored bottom-up: a top-down DIB cannot be compressed.
  if (info.biCompression == BI_RLE8 || info.biCompression == BI_RLE4) return info.biHeight > 0;
  uint32_t stride = 0;
  if (!DibRowStride(info.biWidth, info.biBitCount, &stride)) return false;
  uint64_t rowBytes = static_cast<uint64_t>(stride) * DibRowCount(info);
  return rowBytes <= pixelBytes;
}

bool CheckDecodedPicture(HLOCAL header, HLOCAL pixels) {
  if (!header || !pixels || header == pixels) return false;
  SIZE_T headerBytes = LocalSize(header);
  if (headerBytes < sizeof(BITMAPINFOHEADER)) return false;
  LocalBlockLock lock(header);
  const auto* info = static_cast<const BITMAPINFOHEADER*>(lock.Data());
  if (!info) return false;
  return CheckHeader(*info, headerBytes, LocalSize(pixels));
}

bool CheckPictureData(const void* header, SIZE_T headerBytes, SIZE_T pixelBytes) {
  if (!header || headerBytes < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER info;
  CopyMemory(&info, header, sizeof(info));
  return CheckHeader(info, headerBytes, pixelBytes);
}
