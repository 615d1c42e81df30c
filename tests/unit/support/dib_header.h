// A BITMAPINFOHEADER with the fields the tests vary; the rest are zero.
#pragma once

#include <windows.h>

inline BITMAPINFOHEADER MakeInfoHeader(LONG width, LONG height, WORD bitCount,
                                       DWORD compression = BI_RGB, DWORD clrUsed = 0) {
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bitCount;
  header.biCompression = compression;
  header.biClrUsed = clrUsed;
  return header;
}
