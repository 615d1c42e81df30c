// The picture a plug-in hands back: a device-independent bitmap in two movable
// local-memory blocks. The header block holds a BITMAPINFOHEADER (biSize >= 40) and its
// colour table; the pixel block holds the rows, each padded to a multiple of 4 bytes
// (bottom-up unless biHeight is negative). LocalSize of a block can exceed its contents.
#pragma once

#include <windows.h>

struct DecodedImage {
  HLOCAL header = nullptr;
  HLOCAL pixels = nullptr;
};

// Frees both blocks (either may be null) and sets the handles to null.
void FreeDecodedImage(HLOCAL* header, HLOCAL* pixels);
