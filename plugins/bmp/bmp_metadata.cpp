#include "bmp_metadata.h"

#include "byte_order.h"

namespace bmp {

namespace {

const size_t kFileHeaderBytes = 14;
const uint32_t kV5HeaderBytes = 124;
const uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

// Offsets inside a BITMAPV5HEADER.
const size_t kColourSpaceAt = 56;
const size_t kProfileDataAt = 112;
const size_t kProfileSizeAt = 116;

}  // namespace

void ReadBmpMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  if (size < kFileHeaderBytes + kV5HeaderBytes || data[0] != 'B' || data[1] != 'M') return;
  const uint8_t* header = data + kFileHeaderBytes;
  if (spi::Le32(header) != kV5HeaderBytes || spi::Le32(header + kColourSpaceAt) != kProfileEmbedded) return;
  uint64_t start = kFileHeaderBytes + uint64_t{spi::Le32(header + kProfileDataAt)};
  uint64_t bytes = spi::Le32(header + kProfileSizeAt);
  if (bytes == 0 || start > size || bytes > size - start) return;
  blocks->icc.Assign(data + start, static_cast<size_t>(bytes), metadata_block::kMaxIccBytes);
}

}  // namespace bmp
