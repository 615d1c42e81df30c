// The BMP decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace bmp {

bool IsBmpHead(const spi::Head& head);

// 1/4/8/16/24/32 bpp pictures with a 40-byte header: BI_BITFIELDS masks follow the header,
// OS/2 headers (12 bytes) and their RGB triples become a 40-byte header with RGBQUADs,
// larger headers (52 to 124 bytes) are cut to 40 bytes. Top-down pictures are flipped to
// bottom-up. A bit-field picture whose header (56 bytes or more: BITMAPV4HEADER,
// BITMAPV5HEADER) has an alpha mask becomes 32-bit BGRA with straight alpha when its alpha
// shows: some pixel below full opacity, not every pixel at 0. RLE8/RLE4 data is handed
// back compressed, as the file has it, once it is known to start every run in a row of the
// picture, to stay inside its block and to end with an end-of-bitmap code (pixels of a
// run past the end of a row are dropped, as readers do); any other stream is broken data.
// A palette picture whose pixels use indices past its colour table gets the full table of
// 2^bpp entries, the added ones black.
int DecodeBmp(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace bmp
