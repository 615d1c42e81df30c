#include "plugin/metadata_block_check.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t Little32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint32_t Big32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

uint16_t Little16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

struct Entry {
  uint32_t kind;
  uint32_t offset;
  uint32_t bytes;
};

uint32_t CapOf(uint32_t kind) {
  switch (kind) {
    case metadata_block::kIcc:
      return metadata_block::kMaxIccBytes;
    case metadata_block::kExif:
      return metadata_block::kMaxExifBytes;
    case metadata_block::kXmp:
      return metadata_block::kMaxXmpBytes;
    case metadata_block::kIptc:
      return metadata_block::kMaxIptcBytes;
    case metadata_block::kNclx:
      return metadata_block::kNclxBytes;
    default:
      return 0;
  }
}

// An ICC profile's header: its own size and its signature.
bool IccFits(const unsigned char* data, uint32_t bytes) {
  return bytes >= 132 && Big32(data) == bytes && std::memcmp(data + 36, "acsp", 4) == 0;
}

// A TIFF structure's header, and its first IFD's entry count inside it.
bool ExifFits(const unsigned char* data, uint32_t bytes) {
  if (bytes < 8) return false;
  bool little = std::memcmp(data, "II*\0", 4) == 0;
  bool big = std::memcmp(data, "MM\0*", 4) == 0;
  if (!little && !big) return false;
  uint32_t first = little ? Little32(data + 4) : Big32(data + 4);
  return first >= 8 && first <= bytes - 2;
}

bool ReadColourCodes(const unsigned char* data, uint32_t bytes, ColourCodes* colour) {
  if (bytes != metadata_block::kNclxBytes || data[6] > 1 || data[7] != 0) return false;
  colour->present = true;
  colour->primaries = Little16(data);
  colour->transfer = Little16(data + 2);
  colour->matrix = Little16(data + 4);
  colour->fullRange = data[6] == 1;
  return true;
}

// Keeps one checked entry. False when its kind is unknown or its data fails the check.
bool Keep(const Entry& entry, const unsigned char* data, PictureMetadata* metadata) {
  const char* text = reinterpret_cast<const char*>(data);
  switch (entry.kind) {
    case metadata_block::kIcc:
      if (!IccFits(data, entry.bytes)) return false;
      metadata->icc.assign(text, entry.bytes);
      return true;
    case metadata_block::kExif:
      if (!ExifFits(data, entry.bytes)) return false;
      metadata->exif.assign(text, entry.bytes);
      return true;
    case metadata_block::kXmp:
      metadata->xmp.assign(text, entry.bytes);
      return true;
    case metadata_block::kIptc:
      metadata->iptc.assign(text, entry.bytes);
      return true;
    case metadata_block::kNclx:
      return ReadColourCodes(data, entry.bytes, &metadata->colour);
    default:
      return false;
  }
}

}  // namespace

bool ReadMetadataBlock(const void* block, size_t bytes, PictureMetadata* metadata) {
  *metadata = PictureMetadata();
  const auto* data = static_cast<const unsigned char*>(block);
  if (!data || bytes < metadata_block::kHeaderBytes || bytes > metadata_block::kMaxBlockBytes) return false;
  if (std::memcmp(data, metadata_block::kMagic, 4) != 0 || Little32(data + 4) != metadata_block::kVersion) {
    return false;
  }
  uint32_t flags = Little32(data + 8);
  uint32_t count = Little32(data + 12);
  if (count > metadata_block::kMaxEntries ||
      metadata_block::kHeaderBytes + count * metadata_block::kEntryBytes > bytes) {
    return false;
  }

  Entry entries[metadata_block::kMaxEntries];
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* at = data + metadata_block::kHeaderBytes + i * metadata_block::kEntryBytes;
    entries[i] = {Little32(at), Little32(at + 4), Little32(at + 8)};
  }
  bool kept = false;
  for (uint32_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    uint32_t cap = CapOf(entry.kind);
    if (cap == 0 || entry.bytes == 0 || entry.bytes > cap) continue;
    if (entry.offset > bytes || bytes - entry.offset < entry.bytes) continue;
    // Two entries of one kind: neither can be told to be the right one.
    bool repeated = false;
    for (uint32_t j = 0; j < count; ++j) repeated = repeated || (j != i && entries[j].kind == entry.kind);
    if (repeated) continue;
    kept = Keep(entry, data + entry.offset, metadata) || kept;
  }
  metadata->pixelsTurned = (flags & metadata_block::kPixelsTurned) != 0;
  return kept || metadata->pixelsTurned;
}
