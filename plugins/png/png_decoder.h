// The PNG decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace png {

bool IsPngHead(const spi::Head& head);

// Decodes through libpng. Palette and grey pictures of up to 8 bits become 8-bit palette
// pictures, RGB 24-bit, pictures with an alpha channel 32-bit BGRA (straight alpha); 16-bit
// samples keep their high byte. A tRNS chunk makes the picture 32-bit BGRA when a pixel is
// transparent by it (an entry below 255 that a pixel uses, or a pixel of its grey level or
// RGB colour, compared at the file's depth); otherwise the picture keeps the form it has
// without the chunk. Gamma is not applied. Where a palette picture uses indices past its
// PLTE chunk, the table handed back grows to cover them, the added entries black.
int DecodePng(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace png
