#include "metadata_blocks.h"

#include <cstdlib>
#include <cstring>

namespace spi {

namespace {

struct PackedEntry {
  uint32_t kind;
  const uint8_t* data;
  size_t size;
};

void PutLe32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// The entries that go into the block, in kind order; `nclx` holds the colour entry's bytes.
size_t EntriesOf(const MetadataBlocks& blocks, uint8_t (&nclx)[metadata_block::kNclxBytes],
                 PackedEntry (&entries)[5]) {
  size_t count = 0;
  auto add = [&](uint32_t kind, const ByteBlock& block, uint32_t cap) {
    if (!block.Empty() && block.Size() <= cap) entries[count++] = PackedEntry{kind, block.Data(), block.Size()};
  };
  add(metadata_block::kIcc, blocks.icc, metadata_block::kMaxIccBytes);
  add(metadata_block::kExif, blocks.exif, metadata_block::kMaxExifBytes);
  add(metadata_block::kXmp, blocks.xmp, metadata_block::kMaxXmpBytes);
  add(metadata_block::kIptc, blocks.iptc, metadata_block::kMaxIptcBytes);
  if (blocks.colour.present) {
    const ColourCodes& c = blocks.colour;
    uint8_t bytes[metadata_block::kNclxBytes] = {
        static_cast<uint8_t>(c.primaries), static_cast<uint8_t>(c.primaries >> 8),
        static_cast<uint8_t>(c.transfer),  static_cast<uint8_t>(c.transfer >> 8),
        static_cast<uint8_t>(c.matrix),    static_cast<uint8_t>(c.matrix >> 8),
        static_cast<uint8_t>(c.fullRange ? 1 : 0), 0};
    std::memcpy(nclx, bytes, sizeof(nclx));
    entries[count++] = PackedEntry{metadata_block::kNclx, nclx, sizeof(nclx)};
  }
  return count;
}

}  // namespace

ByteBlock::~ByteBlock() { std::free(data_); }

void ByteBlock::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  room_ = 0;
}

bool ByteBlock::Resize(size_t size, size_t cap) {
  if (size > cap) {
    Clear();
    return false;
  }
  if (size > room_) {
    void* grown = std::realloc(data_, size);
    if (!grown) {
      Clear();
      return false;
    }
    data_ = static_cast<uint8_t*>(grown);
    room_ = size;
  }
  size_ = size;
  return true;
}

bool ByteBlock::Assign(const uint8_t* data, size_t size, size_t cap) {
  size_ = 0;
  return Append(data, size, cap);
}

bool ByteBlock::Append(const uint8_t* data, size_t size, size_t cap) {
  size_t old = size_;
  if (size > cap || old > cap - size) {
    Clear();
    return false;
  }
  if (old + size > room_) {
    // Grows by halves, so that joining many pieces stays linear.
    size_t want = old + size;
    size_t ample = room_ + room_ / 2;
    if (ample > want && ample <= cap) want = ample;
    void* grown = std::realloc(data_, want);
    if (!grown) {
      Clear();
      return false;
    }
    data_ = static_cast<uint8_t*>(grown);
    room_ = want;
  }
  if (size) std::memcpy(data_ + old, data, size);
  size_ = old + size;
  return true;
}

bool StartsWithTiffHeader(const uint8_t* data, size_t size) {
  return size >= 8 && ((std::memcmp(data, "II*\0", 4) == 0) || (std::memcmp(data, "MM\0*", 4) == 0));
}

size_t PackedMetadataBytes(const MetadataBlocks& blocks) {
  uint8_t nclx[metadata_block::kNclxBytes];
  PackedEntry entries[5];
  size_t count = EntriesOf(blocks, nclx, entries);
  if (count == 0 && !blocks.pixelsTurned) return 0;
  size_t bytes = metadata_block::kHeaderBytes + count * metadata_block::kEntryBytes;
  for (size_t i = 0; i < count; ++i) bytes += entries[i].size;
  return bytes;
}

void PackMetadata(const MetadataBlocks& blocks, uint8_t* out) {
  uint8_t nclx[metadata_block::kNclxBytes];
  PackedEntry entries[5];
  size_t count = EntriesOf(blocks, nclx, entries);
  std::memcpy(out, metadata_block::kMagic, 4);
  PutLe32(out + 4, metadata_block::kVersion);
  PutLe32(out + 8, blocks.pixelsTurned ? metadata_block::kPixelsTurned : 0);
  PutLe32(out + 12, static_cast<uint32_t>(count));
  size_t at = metadata_block::kHeaderBytes + count * metadata_block::kEntryBytes;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* entry = out + metadata_block::kHeaderBytes + i * metadata_block::kEntryBytes;
    PutLe32(entry, entries[i].kind);
    PutLe32(entry + 4, static_cast<uint32_t>(at));
    PutLe32(entry + 8, static_cast<uint32_t>(entries[i].size));
    std::memcpy(out + at, entries[i].data, entries[i].size);
    at += entries[i].size;
  }
}

}  // namespace spi
