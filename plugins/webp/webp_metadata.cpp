#include "webp_metadata.h"

#include <cstring>

#include "byte_order.h"

namespace webp {

void ReadWebpMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  namespace mb = metadata_block;
  if (size < 20 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) return;
  if (std::memcmp(data + 12, "VP8X", 4) != 0) return;
  uint64_t end = uint64_t{spi::Le32(data + 4)} + 8;
  if (end > size) end = size;
  uint64_t at = 12;
  while (at + 8 <= end) {
    const uint8_t* kind = data + at;
    uint64_t length = spi::Le32(data + at + 4);
    if (length > end - at - 8) break;
    const uint8_t* chunk = data + at + 8;
    size_t bytes = static_cast<size_t>(length);
    if (std::memcmp(kind, "ICCP", 4) == 0) {
      if (blocks->icc.Empty()) blocks->icc.Assign(chunk, bytes, mb::kMaxIccBytes);
    } else if (std::memcmp(kind, "EXIF", 4) == 0) {
      if (bytes >= 6 && std::memcmp(chunk, "Exif\0\0", 6) == 0) {
        chunk += 6;
        bytes -= 6;
      }
      if (blocks->exif.Empty() && spi::StartsWithTiffHeader(chunk, bytes))
        blocks->exif.Assign(chunk, bytes, mb::kMaxExifBytes);
    } else if (std::memcmp(kind, "XMP ", 4) == 0) {
      if (blocks->xmp.Empty()) blocks->xmp.Assign(chunk, bytes, mb::kMaxXmpBytes);
    }
    at += 8 + length + (length & 1);
  }
}

}  // namespace webp
