#include "common/dib.h"

#include <gtest/gtest.h>

#include "support/dib_header.h"

namespace {

TEST(DibRowStride, RoundsBitsUpToWholeWords) {
  struct Case { LONG width; WORD bpp; uint32_t want; } cases[] = {
      {1, 1, 4}, {33, 1, 8}, {3, 4, 4}, {9, 4, 8}, {3, 8, 4}, {5, 8, 8},
      {1, 16, 4}, {3, 16, 8}, {1, 24, 4}, {5, 24, 16}, {4, 24, 12}, {7, 32, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.bpp);
    uint32_t stride = 0;
    ASSERT_TRUE(DibRowStride(c.width, c.bpp, &stride));
    EXPECT_EQ(stride, c.want);
  }
}

TEST(DibRowStride, RefusesBadWidthAndOverflow) {
  uint32_t stride = 0;
  EXPECT_FALSE(DibRowStride(0, 24, &stride));
  EXPECT_FALSE(DibRowStride(-4, 24, &stride));
  EXPECT_FALSE(DibRowStride(0x7FFFFFFF, 32, &stride));
  EXPECT_TRUE(DibRowStride(0x7FFFFFFF, 1, &stride));
}

TEST(DibTable, CountsEntriesAndMasks) {
  struct Case { BITMAPINFOHEADER h; uint32_t colors; uint64_t bytes; } cases[] = {
      {MakeInfoHeader(1, 1, 8, BI_RGB, 0), 256, 1024},
      {MakeInfoHeader(1, 1, 4, BI_RGB, 0), 16, 64},
      {MakeInfoHeader(1, 1, 1, BI_RGB, 0), 2, 8},
      {MakeInfoHeader(1, 1, 8, BI_RGB, 17), 17, 68},
      {MakeInfoHeader(1, 1, 24, BI_RGB, 0), 0, 0},
      {MakeInfoHeader(1, 1, 16, BI_BITFIELDS, 0), 0, 12},
      {MakeInfoHeader(1, 1, 32, BI_BITFIELDS, 2), 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h.biBitCount << " bpp, clrUsed " << c.h.biClrUsed);
    EXPECT_EQ(DibColorCount(c.h), c.colors);
    EXPECT_EQ(DibTableBytes(c.h), c.bytes);
  }
  BITMAPINFOHEADER v4 = MakeInfoHeader(1, 1, 16, BI_BITFIELDS, 0);
  v4.biSize = sizeof(BITMAPV4HEADER);
  EXPECT_EQ(DibTableBytes(v4), 0u) << "a V4 header holds its masks itself";
}

TEST(DibMasksInPlace, MasksAtByte40NeverCutByTheHeader) {
  struct Case { DWORD compression; DWORD size; bool want; } cases[] = {
      {BI_BITFIELDS, 40, true},  {BI_BITFIELDS, 41, false}, {BI_BITFIELDS, 44, false},
      {BI_BITFIELDS, 51, false}, {BI_BITFIELDS, 52, true},  {BI_BITFIELDS, 124, true},
      {BI_RGB, 44, true},        {BI_RLE8, 44, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << ", biSize " << c.size);
    BITMAPINFOHEADER h = MakeInfoHeader(1, 1, 16, c.compression, 0);
    h.biSize = c.size;
    EXPECT_EQ(DibMasksInPlace(h), c.want);
  }
}

TEST(DibChannelMasks, DefaultsAndBitfields) {
  struct {
    BITMAPINFOHEADER h;
    DWORD masks[3];
  } block = {MakeInfoHeader(1, 1, 16, BI_BITFIELDS, 0), {0xF800, 0x07E0, 0x001F}};
  DWORD r, g, b;
  DibChannelMasks(&block.h, &r, &g, &b);
  EXPECT_EQ(r, 0xF800u);
  EXPECT_EQ(g, 0x07E0u);
  EXPECT_EQ(b, 0x001Fu);
  BITMAPINFOHEADER h16 = MakeInfoHeader(1, 1, 16, BI_RGB, 0);
  DibChannelMasks(&h16, &r, &g, &b);
  EXPECT_EQ(r, 0x7C00u);
  BITMAPINFOHEADER h32 = MakeInfoHeader(1, 1, 32, BI_RGB, 0);
  DibChannelMasks(&h32, &r, &g, &b);
  EXPECT_EQ(r, 0x00FF0000u);
  EXPECT_EQ(DibRowCount(MakeInfoHeader(1, -7, 24, BI_RGB, 0)), 7u);
}

}  // namespace
