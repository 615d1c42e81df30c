// The WebP decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace webp {

// "RIFF", four bytes of size, "WEBP".
bool IsWebpHead(const spi::Head& head);

// Decodes through libwebp: lossy and lossless pictures become 24-bit BGR, or 32-bit BGRA
// with straight alpha when the file says it has alpha. An animation gives its first frame
// as it is shown: composed on the canvas, which is transparent outside the frame. A file
// that ends before its picture does is broken data.
int DecodeWebp(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace webp
