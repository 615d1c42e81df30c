// The WebP metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace webp {

// In an extended file (its first chunk VP8X): the first ICCP, EXIF (without a leading
// "Exif\0\0" where a writer put one) and "XMP " chunks inside the RIFF container. A chunk
// whose size passes the container's end ends the walk.
void ReadWebpMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

}  // namespace webp
