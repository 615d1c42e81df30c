// Facts about device-independent bitmaps that the decoder's check and the writers share.
#pragma once

#include <windows.h>

#include <cstdint>

// Bytes in one row: the bits of `width` pixels rounded up to whole 32-bit words.
// False when width is not positive, bitCount is 0, or the result overflows 32 bits.
bool DibRowStride(LONG width, WORD bitCount, uint32_t* stride);

// Rows of the picture: |biHeight| (a negative height marks a top-down picture).
uint32_t DibRowCount(const BITMAPINFOHEADER& header);

// Colour-table entries as a BMP reader counts them: biClrUsed, or 2^biBitCount when
// biClrUsed is 0 at 8 bits per pixel or fewer.
uint32_t DibColorCount(const BITMAPINFOHEADER& header);

// Bytes that follow the biSize-byte header: the three BI_BITFIELDS masks when the header
// is the 40-byte kind (larger headers hold the masks themselves), then the colour table.
uint64_t DibTableBytes(const BITMAPINFOHEADER& header);

// The colour table: right behind the header and, after a 40-byte header, the masks.
const RGBQUAD* DibColorTable(const BITMAPINFOHEADER* header);

// False when the header is BI_BITFIELDS and its masks cannot be at byte 40, where they
// are read: they follow a 40-byte header or are fields of a header of 52 bytes or more,
// and a header of 41 to 51 bytes would cut them.
bool DibMasksInPlace(const BITMAPINFOHEADER& header);

// Red, green and blue masks of a 16 or 32 bpp picture: its BI_BITFIELDS masks at byte 40
// (DibMasksInPlace must hold), or the BI_RGB defaults (5-5-5 at 16 bpp, 8-8-8 at 32 bpp).
void DibChannelMasks(const BITMAPINFOHEADER* header, DWORD* red, DWORD* green, DWORD* blue);
