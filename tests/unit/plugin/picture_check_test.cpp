#include "plugin/picture_check.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/dib_header.h"

namespace {

HLOCAL Block(const void* data, SIZE_T copy, SIZE_T bytes) {
  HLOCAL block = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, bytes);
  void* p = LocalLock(block);
  std::memcpy(p, data, copy < bytes ? copy : bytes);
  LocalUnlock(block);
  return block;
}

BITMAPINFOHEADER WithSize(BITMAPINFOHEADER header, DWORD size) {
  header.biSize = size;
  return header;
}

struct Case {
  const char* name;
  BITMAPINFOHEADER header;
  SIZE_T headerBytes;  // LocalSize of the header block
  SIZE_T pixelBytes;   // LocalSize of the pixel block
  bool want;
};

// Each case's header in a block of its own size, and a zero-filled pixel block.
template <size_t N>
void RunCases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HLOCAL header = Block(&c.header, sizeof(c.header), c.headerBytes);
    HLOCAL pixels = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, c.pixelBytes);
    EXPECT_EQ(CheckDecodedPicture(header, pixels), c.want);
    LocalFree(header);
    LocalFree(pixels);
  }
}

TEST(CheckDecodedPicture, HeaderAndBlockSizes) {
  BITMAPINFOHEADER big = MakeInfoHeader(4, 4, 24);
  big.biSize = sizeof(BITMAPV5HEADER);
  BITMAPINFOHEADER small = MakeInfoHeader(4, 4, 24);
  small.biSize = 39;
  const Case cases[] = {
      {"24 bpp exact", MakeInfoHeader(4, 4, 24), 40, 48, true},
      {"24 bpp top-down", MakeInfoHeader(4, -4, 24), 40, 48, true},
      {"pixel block larger than the rows", MakeInfoHeader(3, 2, 24), 40, 1000, true},
      {"rows one byte past the block", MakeInfoHeader(4, 4, 24), 40, 47, false},
      {"header block below 40 bytes", MakeInfoHeader(4, 4, 24), 39, 48, false},
      {"biSize below 40", small, 40, 48, false},
      {"biSize past the header block", big, 100, 48, false},
      {"biSize 124 inside its block", big, sizeof(BITMAPV5HEADER), 48, true},
      {"zero width", MakeInfoHeader(0, 4, 24), 40, 48, false},
      {"negative width", MakeInfoHeader(-4, 4, 24), 40, 48, false},
      {"zero height", MakeInfoHeader(4, 0, 24), 40, 48, false},
      {"stride x height overflows 32 bits", MakeInfoHeader(0x10000, 0x10000, 32), 40, 64, false},
      {"stride overflows 32 bits", MakeInfoHeader(0x7FFFFFFF, 1, 32), 40, 64, false},
      {"most negative height", MakeInfoHeader(1, LONG_MIN, 8), 40 + 1024, 64, false},
  };
  RunCases(cases);
}

TEST(CheckDecodedPicture, BitCountsCompressionsAndColourTables) {
  const Case cases[] = {
      {"1 bpp, full table", MakeInfoHeader(8, 1, 1), 40 + 8, 4, true},
      {"1 bpp, table past the block", MakeInfoHeader(8, 1, 1), 40 + 7, 4, false},
      {"4 bpp, full table", MakeInfoHeader(8, 1, 4), 40 + 64, 4, true},
      {"8 bpp, full table by clrUsed 0", MakeInfoHeader(4, 1, 8), 40 + 1024, 4, true},
      {"8 bpp, one entry short", MakeInfoHeader(4, 1, 8), 40 + 1020, 4, false},
      {"8 bpp, clrUsed 16", MakeInfoHeader(4, 1, 8, BI_RGB, 16), 40 + 64, 4, true},
      {"8 bpp, clrUsed far past the block", MakeInfoHeader(4, 1, 8, BI_RGB, 0x40000000), 40 + 1024, 4, false},
      {"8 bpp, clrUsed wraps 32 bits", MakeInfoHeader(4, 1, 8, BI_RGB, 0xFFFFFFFF), 40 + 1024, 4, false},
      {"24 bpp, clrUsed past the block", MakeInfoHeader(4, 1, 24, BI_RGB, 1), 40, 12, false},
      {"16 bpp", MakeInfoHeader(2, 1, 16), 40, 4, true},
      {"32 bpp", MakeInfoHeader(1, 1, 32), 40, 4, true},
      {"0 bpp", MakeInfoHeader(4, 1, 0), 40, 16, false},
      {"2 bpp", MakeInfoHeader(4, 1, 2), 40 + 16, 16, false},
      {"48 bpp", MakeInfoHeader(1, 1, 48), 40, 16, false},
      {"bitfields 16 bpp with masks", MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 40 + 12, 4, true},
      {"bitfields 32 bpp with masks", MakeInfoHeader(1, 1, 32, BI_BITFIELDS), 40 + 12, 4, true},
      {"bitfields masks past the block", MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 40 + 11, 4, false},
      {"bitfields at 24 bpp", MakeInfoHeader(1, 1, 24, BI_BITFIELDS), 40 + 12, 4, false},
      {"bitfields, biSize 44 cuts the masks", WithSize(MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 44), 44, 4, false},
      {"bitfields, biSize 44 in a block with room", WithSize(MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 44), 56, 4, false},
      {"bitfields, biSize 51", WithSize(MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 51), 51 + 12, 4, false},
      {"bitfields, biSize 52 holds them", WithSize(MakeInfoHeader(2, 1, 16, BI_BITFIELDS), 52), 52, 4, true},
      {"bitfields, V4 header holds them", WithSize(MakeInfoHeader(1, 1, 32, BI_BITFIELDS), 108), 108, 4, true},
      {"no bitfields, biSize 44", WithSize(MakeInfoHeader(2, 1, 16), 44), 44, 4, true},
      {"bitfields at 8 bpp", MakeInfoHeader(4, 1, 8, BI_BITFIELDS), 40 + 12 + 1024, 4, false},
      {"RLE8 at 8 bpp", MakeInfoHeader(4, 100, 8, BI_RLE8), 40 + 1024, 2, true},
      {"RLE4 at 4 bpp", MakeInfoHeader(4, 100, 4, BI_RLE4), 40 + 64, 2, true},
      {"RLE8 top-down", MakeInfoHeader(4, -100, 8, BI_RLE8), 40 + 1024, 2, false},
      {"RLE4 top-down", MakeInfoHeader(4, -1, 4, BI_RLE4), 40 + 64, 2, false},
      {"bitfields top-down", MakeInfoHeader(2, -1, 16, BI_BITFIELDS), 40 + 12, 4, true},
      {"RLE8 at 4 bpp", MakeInfoHeader(4, 1, 4, BI_RLE8), 40 + 64, 2, false},
      {"RLE4 at 8 bpp", MakeInfoHeader(4, 1, 8, BI_RLE4), 40 + 1024, 2, false},
      {"JPEG inside", MakeInfoHeader(4, 1, 24, BI_JPEG), 40, 100, false},
      {"unknown compression", MakeInfoHeader(4, 1, 24, 77), 40, 100, false},
  };
  RunCases(cases);
}

TEST(CheckDecodedPicture, MissingOrSharedHandles) {
  BITMAPINFOHEADER h = MakeInfoHeader(1, 1, 24);
  HLOCAL header = Block(&h, sizeof(h), 40);
  HLOCAL pixels = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 4);
  EXPECT_TRUE(CheckDecodedPicture(header, pixels));
  EXPECT_FALSE(CheckDecodedPicture(nullptr, pixels));
  EXPECT_FALSE(CheckDecodedPicture(header, nullptr));
  EXPECT_FALSE(CheckDecodedPicture(nullptr, nullptr));
  EXPECT_FALSE(CheckDecodedPicture(header, header)) << "one block cannot be both";
  LocalFree(header);
  LocalFree(pixels);
}

}  // namespace
