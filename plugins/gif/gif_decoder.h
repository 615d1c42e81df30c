// The GIF decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace gif {

bool IsGifHead(const spi::Head& head);

// Decodes the first image through giflib as an 8-bit palette picture of the logical
// screen (grown where the image reaches past it), with the image's colour table. Pixels
// outside the image take its transparent index when it has one, else the screen's
// background colour (from the global table, added to a local table that lacks it). The
// transparent index stays an ordinary palette entry. Where the file uses indices past its
// table, the table handed back grows to cover them, the added entries black.
int DecodeGif(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace gif
