// The GIF decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace gif {

bool IsGifHead(const spi::Head& head);

// Decodes the first image through giflib as an 8-bit palette picture of the logical
// screen (grown where the image reaches past it), with the image's colour table. Pixels
// outside the image take its transparent index when it has one, else the screen's
// background colour (from the global table, added to a local table that lacks it). Where
// the file uses indices past its table, the table handed back grows to cover them, the
// added entries black. When a pixel of the picture has the transparent index of the
// image's graphic control extension, the picture is handed back as 32-bit BGRA instead:
// each pixel its entry's colour, opaque, and the transparent ones with alpha 0.
int DecodeGif(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace gif
