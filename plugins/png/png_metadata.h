// The PNG metadata reader: the file's bytes in, its blocks out (metadata_blocks.h).
#pragma once

#include "metadata_blocks.h"

namespace png {

// Walks the chunks up to IEND: the first iCCP chunk's profile (inflated, no larger than
// the cap), the first eXIf chunk, and the first iTXt chunk with the keyword
// "XML:com.adobe.xmp" (its text inflated when compressed). A chunk whose CRC is wrong or
// whose data does not hold what it should is passed over, as libpng passes over a damaged
// ancillary chunk.
void ReadPngMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks);

}  // namespace png
