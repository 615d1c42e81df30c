// The HEIC metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace heif {

// Of the primary image, through libheif: its first Exif block (from the TIFF header its
// leading offset points to), its first XMP block (an item of type "mime" with content
// type "application/rdf+xml"), its ICC profile (colr box prof or rICC) and its colour code
// points (colr box nclx). The pixels count as turned when the image has an irot box with a
// rotation or an imir box, which libheif applies as it decodes.
void ReadHeifMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

// Whether the primary item of this ISO base media file has a rotation (irot, angle other
// than 0) or a mirroring (imir) among its properties; false for anything malformed.
bool PrimaryItemTurned(const uint8_t* data, size_t size);

}  // namespace heif
