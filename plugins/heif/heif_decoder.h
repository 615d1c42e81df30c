// The HEIF decoding core (HEIC and AVIF stills): the file's bytes in, a DIB out.
#pragma once

#include "dib_picture.h"

namespace heif {

// An ISO base media file whose first box is an ftyp box naming one of the brands of HEVC
// coded HEIF stills (heic, heix, heim, heis) or of AV1 coded ones (avif) as its major or a
// compatible brand. The generic brands alone (mif1, msf1) are refused, as other codecs
// carry them too; so are the brands of sequences alone (hevc, hevx, hevm, hevs, avis): only
// still images are decoded.
bool IsHeifHead(const spi::Head& head);

// Decodes the primary image through libheif (HEVC with libde265, AV1 with dav1d), grids of
// tiles included, with the file's transformations
// (clean aperture, rotation, mirroring) applied as libheif applies them by default. An
// image with an alpha channel becomes 32-bit BGRA (straight alpha, as decoded), one
// without 24-bit; samples of more than 8 bits are reduced to 8. Metadata, colour profiles
// and the other images of the file (thumbnails, depth maps, further images) are left
// alone. Whatever libheif refuses is refused: a file cut short reaches past its end in its
// item locations or boxes and is broken data; a codec other than HEVC or AV1 is unknown
// format.
// Progress is reported before decoding and while the rows are handed over: libheif 1.15
// reports none while it decodes, so a stop asked for then takes effect after it.
int DecodeHeif(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress);

}  // namespace heif
