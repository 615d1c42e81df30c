// The JPEG decoding core: the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace jpeg {

bool IsJpegHead(const spi::Head& head);

// Decodes through libjpeg-turbo. Grey pictures become 8-bit pictures with a grey palette,
// colour ones 24-bit; CMYK and YCCK are converted to RGB. The Orientation of an APP1 Exif
// segment (1 to 8) is applied: the picture handed back is turned and mirrored as the tag
// says. A file that lacks only its final EOI marker is accepted when every scan the picture
// needs is complete; a file that ends before its picture does is broken data, and so is one
// whose scan data stops short of the scan's last block (a cut file with an EOI put after
// the cut).
int DecodeJpeg(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace jpeg
