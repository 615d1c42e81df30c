// The rows of a locked DecodedImage as the PNG and JPEG writers take them: top row first,
// whatever the picture's bit count, compression and row order.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/holders.h"

enum class RowKind {
  Palette,   // 1, 4 or 8 bpp indices, packed MSB first as PNG packs them
  Bgr,       // 24 bpp
  Bgrx,      // 32 bpp BI_RGB: blue, green, red, then filler or alpha
  Masked,    // 16 bpp, or 32 bpp BI_BITFIELDS: pixels through the channel masks
  Rle8,      // RLE8 stream: expands to 8 bpp indices
  Rle4,      // RLE4 stream: expands to 4 bpp indices
};

struct ChannelMask {
  DWORD mask;
  int shift;  // of the mask's lowest bit
  DWORD max;  // mask >> shift: the channel's largest value
};

struct DibPicture {
  const BITMAPINFOHEADER* header;
  const BYTE* pixels;
  SIZE_T pixelBytes;
  uint32_t width;
  uint32_t height;
  bool topDown;
  uint32_t stride;  // stored row length (uncompressed kinds)
  RowKind kind;
  WORD bitCount;
  WORD indexBits;  // Palette, Rle8, Rle4: bits per index in the rows handed out
  const RGBQUAD* colors;
  uint32_t colorCount;  // table entries present, never more than 2^indexBits
  ChannelMask channels[3];  // Masked: red, green, blue
};

// Describes a picture that passed the decoder's check. False for a kind no writer takes.
bool DescribePicture(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                     DibPicture* picture);

// The palette entries a written file needs for an indexed picture (Palette, Rle8, Rle4):
// the table's entries, or more when a row holds an index past the table, so that no
// index points past the written palette (the entries added are black). 0 for other
// kinds. False when there is no memory to expand an RLE picture's rows.
bool PaletteLength(const DibPicture& picture, uint32_t* length);

// True when every fourth byte of a Bgrx picture is 0: a filler, not alpha.
bool FillerIsZero(const DibPicture& picture);

// True for an 8-bit indexed picture (Palette or Rle8) whose table is the ramp of 256 greys:
// entry i is (i, i, i), so that its indices are the grey levels.
bool IsGreyRamp(const DibPicture& picture);

// True for an indexed picture (Palette, Rle8, Rle4) of any bit count whose every table
// entry is a grey, in whatever order: a bilevel fax, a grey scan. An index past the table
// is black, a grey too.
bool IsGreyPalette(const DibPicture& picture);

// Hands out the rows top row first, in place where the stored row already has the form
// asked for, otherwise converted into one row buffer (the pointer stays valid until the
// next call).
class PictureRows {
 public:
  enum class Form {
    Native,  // Palette, Bgr, Bgrx in place; Rle8/Rle4 expanded to indices; Masked as BGR
    // Every kind as 3 bytes per pixel, blue first (Bgr in place); a Bgrx picture whose
    // fourth bytes are alpha (FillerIsZero false) composited over white.
    BgrOverWhite,
    // An indexed picture whose table is grey (IsGreyPalette): one byte per pixel, the
    // grey level of its index (the ramp's rows in place).
    Grey,
  };

  // False when there is no memory for the row buffer or the RLE row index.
  bool Prepare(const DibPicture& picture, Form form);
  const BYTE* Row(uint32_t top);

  // The same rows for several threads at once, once prepared: each gives memory of its own
  // (ScratchBytes long) that the row may be converted into, valid until its next call.
  SIZE_T ScratchBytes() const { return scratchBytes_; }
  const BYTE* RowAt(uint32_t top, BYTE* scratch) const;

 private:
  struct RleEntry {
    DWORD offset;  // where the stream enters the row; kNoEntry: the stream never does
    DWORD x;
  };
  static constexpr DWORD kNoEntry = 0xFFFFFFFF;

  bool IndexRle();
  void ExpandRle(uint32_t memoryRow, BYTE* indices) const;
  void ToBgr(const BYTE* row, BYTE* bgr) const;
  void ToGrey(const BYTE* indices, BYTE* grey) const;
  bool InPlace() const;

  DibPicture picture_ = {};
  Form form_ = Form::Native;
  bool overWhite_ = false;
  UniqueHeapBlock buffer_;      // indices (RLE), then the BGR row
  SIZE_T scratchBytes_ = 0;     // the buffer's size: 0 for rows in place
  SIZE_T indexBytes_ = 0;
  bool wantBgr_ = false;
  bool wantGrey_ = false;
  bool greyRamp_ = false;  // Grey of the 8-bit ramp: the indices are the levels
  BYTE greyOf_[256] = {};  // Grey: each index's level
  UniqueHeapBlock rleEntries_;  // one RleEntry per stored row
};
