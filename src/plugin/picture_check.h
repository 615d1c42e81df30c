// The check of a picture that a plug-in's GetPicture hands back, made before anyone
// reads it: plug-ins are outside code, and a header that lies about its sizes would
// otherwise send the writers past the end of a block.
#pragma once

#include <windows.h>

// True when `header` and `pixels` form a picture that can be read safely:
// - both handles are set and differ;
// - the header block holds at least 40 bytes and at least biSize; biSize >= 40;
// - biWidth > 0, biHeight != 0 (negative: top-down);
// - biBitCount is 1, 4, 8, 16, 24 or 32;
// - the BI_BITFIELDS masks lie inside the header block at bytes 40 to 51: after a
//   40-byte header, or inside a header of at least 52 bytes (41 to 51 is refused);
// - the colour table (behind the masks after a 40-byte header) lies inside the block;
// - biCompression is BI_RGB, BI_BITFIELDS at 16 or 32 bpp, BI_RLE8 at 8 bpp or BI_RLE4
//   at 4 bpp; an RLE picture is bottom-up (positive biHeight);
// - uncompressed rows (stride x |height|) fit the pixel block; a compressed picture's
//   pixel block is not empty.
bool CheckDecodedPicture(HLOCAL header, HLOCAL pixels);

// The same check of a picture given as the header block's bytes (`headerBytes` of them)
// and the pixel block's size.
bool CheckPictureData(const void* header, SIZE_T headerBytes, SIZE_T pixelBytes);
