// The BMP decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace bmp {

bool IsBmpHead(const spi::Head& head);

// 1/4/8/16/24/32 bpp pictures with a 40-byte header: BI_BITFIELDS masks follow the header,
// OS/2 headers (12 bytes) and their RGB triples become a 40-byte header with RGBQUADs,
// larger headers (52 to 124 bytes) are cut to 40 bytes. Top-down pictures are flipped to
// bottom-up. RLE8/RLE4 data is handed back compressed, as the file has it, once it is
// known to stay inside the picture and its block and to end with an end-of-bitmap code;
// any other stream is broken data. A palette picture whose pixels use indices past its
// colour table gets the full table of 2^bpp entries, the added ones black.
int DecodeBmp(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace bmp
