// The JPEG metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace jpeg {

// Walks the markers before the first scan: the ICC profile of the APP2 "ICC_PROFILE"
// segments, joined by their sequence numbers (any order; dropped when a piece is missing
// or repeated, or the pieces disagree on their count), the first APP1 Exif segment without
// its "Exif\0\0", the first APP1 XMP packet without its namespace prefix, and the first
// APP13 "Photoshop 3.0" segment whole. The pixels count as turned when that Exif segment
// holds an Orientation the decoder applies (2 to 8).
void ReadJpegMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

}  // namespace jpeg
