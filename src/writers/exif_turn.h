// The EXIF block of a picture whose pixels were turned upright while decoding: it must
// no longer ask a viewer to turn them.
#pragma once

#include <cstdint>
#include <string>

// Rewrites the TIFF structure of `exif` in place, nothing moved: Orientation becomes 1,
// the Exif IFD's PixelXDimension and PixelYDimension become `width` and `height` (in the
// entry's own type, SHORT, or LONG when the value needs it), and IFD0's link to IFD1 (the
// thumbnail, which still shows the old orientation) becomes 0. False, with `exif`
// unchanged, when the structure cannot be read within the block's bounds.
bool FixExifForTurnedPixels(std::string* exif, uint32_t width, uint32_t height);
