// Pictures stored turned or mirrored (EXIF and TIFF Orientation 1 to 8): how decoded rows
// are laid into the picture that is handed back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib_picture.h"

namespace spi {

// Source column x becomes x' (mirrored: width - 1 - x), row y becomes y' (mirrored:
// height - 1 - y), and the pixel lands at (x', y'), or at (y', x') when transposed.
struct Turn {
  bool transpose;
  bool mirrorX;
  bool mirrorY;
};

// The turn for an Orientation value: 1 as stored, 2 mirrored left to right, 3 turned 180
// degrees, 4 mirrored top to bottom, 5 transposed, 6 turned 90 degrees clockwise, 7
// transverse, 8 turned 90 degrees anticlockwise. Values outside 1 to 8 count as 1.
const Turn& TurnFor(int orientation);

// The Orientation tag (0x0112, one SHORT) of IFD0 in a TIFF structure of `size` bytes (an
// EXIF block), in either byte order; 1 when it is missing, malformed or outside 1 to 8.
int ExifOrientation(const uint8_t* tiff, size_t size);

inline bool IsStored(const Turn& turn) { return !turn.transpose && !turn.mirrorX && !turn.mirrorY; }

// Lays decoded row `y` of a width x height picture (`pixelBytes` per pixel) into the
// turned picture, which is height x width when the turn transposes.
void PlaceRow(const uint8_t* row, uint32_t y, uint32_t width, uint32_t height, uint32_t pixelBytes,
              const Turn& turn, DibPicture* picture);

}  // namespace spi
