// The TIFF metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace iftiff {

// The first page's ICC profile (tag 34675) and XMP packet (tag 700), and an EXIF block
// made for it: a little-endian TIFF structure whose IFD0 holds the page's Make, Model and
// DateTime and points to copies of its EXIF IFD and GPS IFD (every entry of a known type
// whose value lies inside the file; the Interoperability pointer is left out, as it would
// point nowhere). The pixels count as turned when the decoder applied an Orientation
// other than 1.
void ReadTiffMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

}  // namespace iftiff
