// What a HEIF file says about its primary image before anything is decoded: whether it is
// a grid, the size the grid makes and the sizes of its tiles. libheif 1.15 does not tell
// these through its interface, and allocates a grid at the grid's own size whatever the
// image's declared size says: read here from the boxes, every size and offset checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace heif {

struct TileSize {
  uint32_t width = 0;  // 0 when there is no ispe property
  uint32_t height = 0;
};

struct PrimaryLayout {
  bool grid = false;  // the primary item's type is "grid"
  // For a grid: what its header says, and the tiles it references ('dimg').
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tileCount = 0;
  bool tilesAlike = false;  // every tile has an ispe, all of one size:
  TileSize tile;
};

// False when the file's meta box, its primary item or (for a grid) the grid's header or
// tiles cannot be read within the file.
bool ReadPrimaryLayout(const uint8_t* data, size_t size, PrimaryLayout* layout);

// True when a grid's header agrees with the image's declared size (its ispe, or its ispe
// with the sides swapped) and its tiles
// all have one size, at most `slack` wider or taller than the grid, that covers the grid
// with no row or column of tiles wholly outside it. True for an image that is no grid.
bool GridAgrees(const PrimaryLayout& layout, uint32_t declaredWidth, uint32_t declaredHeight, uint32_t slack);

}  // namespace heif
