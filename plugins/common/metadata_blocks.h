// What a metadata reader of ours finds in a file beside its picture: the colour profile,
// EXIF, XMP and IPTC blocks as the file stores them, colour code points, and whether the
// decoder turned the pixels. No Win32 and no exceptions here: the readers are portable
// cores like the decoders, and the .spi shell packs what they found into the block that
// GetPictureMetadata hands back (common/picture_metadata.h has its layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/picture_metadata.h"

namespace spi {

// Bytes from malloc, freed with the block. Every change that cannot be had (no memory, or
// more than the cap) leaves the block empty and answers false.
class ByteBlock {
 public:
  ByteBlock() = default;
  ~ByteBlock();
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  bool Assign(const uint8_t* data, size_t size, size_t cap);
  // Adds `size` bytes at the end; the whole may not pass `cap`.
  bool Append(const uint8_t* data, size_t size, size_t cap);
  // Room for `size` bytes, their contents undefined (for a library to fill).
  bool Resize(size_t size, size_t cap);
  void Clear();

  const uint8_t* Data() const { return data_; }
  uint8_t* Data() { return data_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

struct MetadataBlocks {
  ByteBlock icc;   // a whole ICC profile
  ByteBlock exif;  // a TIFF structure from its byte-order mark
  ByteBlock xmp;   // an XMP packet as stored
  ByteBlock iptc;  // a JPEG APP13 payload ("Photoshop 3.0\0" and its resources)
  ColourCodes colour;
  bool pixelsTurned = false;
};

// Fills `blocks` from a file the same plug-in's decoder accepted; leaves out whatever is
// missing, damaged or over its cap.
typedef void (*MetadataReader)(const uint8_t* data, size_t size, MetadataBlocks* blocks);

// "II*\0" or "MM\0*" at the start of `size` bytes: a TIFF header as EXIF blocks begin.
bool StartsWithTiffHeader(const uint8_t* data, size_t size);

// The bytes of the packed block: 0 when there is nothing to hand over (no entry within its
// cap and no turned pixels).
size_t PackedMetadataBytes(const MetadataBlocks& blocks);

// Writes the block (magic, version, flags, entries, their bytes) into `out`, which holds
// PackedMetadataBytes(blocks) bytes. A block over its cap has no entry.
void PackMetadata(const MetadataBlocks& blocks, uint8_t* out);

}  // namespace spi
