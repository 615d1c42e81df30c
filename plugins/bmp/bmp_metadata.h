// The BMP metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace bmp {

// The ICC profile a BITMAPV5HEADER embeds (colour space PROFILE_EMBEDDED, the profile at
// bV5ProfileData bytes from the header's start, bV5ProfileSize bytes long), when it lies
// inside the file. BMP has no place for EXIF or XMP.
void ReadBmpMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

}  // namespace bmp
