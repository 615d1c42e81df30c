#include "turn.h"

#include <cstring>

namespace spi {

namespace {

const Turn kTurns[8] = {
    {false, false, false}, {false, true, false}, {false, true, true}, {false, false, true},
    {true, false, false},  {true, false, true},  {true, true, true},  {true, true, false},
};

}  // namespace

const Turn& TurnFor(int orientation) {
  return kTurns[orientation >= 1 && orientation <= 8 ? orientation - 1 : 0];
}

void PlaceRow(const uint8_t* row, uint32_t y, uint32_t width, uint32_t height, uint32_t pixelBytes,
              const Turn& turn, DibPicture* picture) {
  uint32_t turnedY = turn.mirrorY ? height - 1 - y : y;
  uint8_t* line = turn.transpose ? nullptr : picture->RowFromTop(turnedY);
  for (uint32_t x = 0; x < width; ++x, row += pixelBytes) {
    uint32_t turnedX = turn.mirrorX ? width - 1 - x : x;
    uint8_t* out = turn.transpose ? picture->RowFromTop(turnedX) + size_t{turnedY} * pixelBytes
                                  : line + size_t{turnedX} * pixelBytes;
    std::memcpy(out, row, pixelBytes);
  }
}

}  // namespace spi
