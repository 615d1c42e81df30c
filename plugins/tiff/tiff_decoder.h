// The TIFF decoding core: the file's bytes in, a DIB out (namespace iftiff: libtiff
// has a struct tiff).
#pragma once

#include "dib_picture.h"

namespace iftiff {

// "II*\0" or "MM\0*", and BigTIFF's "II+\0" or "MM\0+".
bool IsTiffHead(const spi::Head& head);

// Decodes the first page through libtiff, in strips or tiles, at 1, 2, 4, 8 or 16 bits per
// sample (16 keep their high byte): grey levels become an 8-bit picture with a grey table
// (2, 4 or 16 entries below 8 bits, as the levels are), palette pictures an 8-bit one with
// the file's colour map, RGB 24-bit, CMYK and YCbCr 24-bit RGB; a grey or RGB picture with
// an alpha sample becomes 32-bit BGRA with straight alpha (associated alpha is divided
// out). The Orientation tag (1 to 8) is applied as for EXIF in JPEG files. A strip or tile
// that cannot be read whole, or that its codec reports damaged, is broken data; floating
// point and signed samples, and photometric kinds other than these, an unknown format.
int DecodeTiff(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace iftiff
