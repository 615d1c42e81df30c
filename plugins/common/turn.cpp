#include "turn.h"

#include <cstring>

#include "byte_order.h"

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

int ExifOrientation(const uint8_t* tiff, size_t size) {
  if (size < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  if (Tiff16(tiff + 2, little) != 42) return 1;
  uint64_t ifd = Tiff32(tiff + 4, little);
  if (ifd + 2 > size) return 1;
  uint32_t entries = Tiff16(tiff + ifd, little);
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t entry = ifd + 2 + 12 * uint64_t{i};
    if (entry + 12 > size) return 1;
    if (Tiff16(tiff + entry, little) != 0x0112) continue;
    const uint32_t kShort = 3;
    if (Tiff16(tiff + entry + 2, little) != kShort || Tiff32(tiff + entry + 4, little) != 1) return 1;
    uint32_t value = Tiff16(tiff + entry + 8, little);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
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
