#pragma once

#include <windows.h>

#include "writers/write_result.h"

class OutputFile;

// Writes one locked DecodedImage as a PNG file through libpng.
class PngWriter {
 public:
  PngWriter();
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // `headerBlock` and `pixelBlock` are the locked blocks; `pixelBlockSize` is LocalSize of
  // the pixel block (RLE pictures are expanded without reading past it). With `finished`
  // given, the complete temporary file is left in it for the caller to commit. A non-zero
  // `*cancel` (checked between rows) stops the write: Cancelled, and no file left.
  WriteStage Write(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                   const wchar_t* outputPath, OutputFile* finished = nullptr,
                   const volatile LONG* cancel = nullptr);

  int interlaced;  // non-zero: Adam7
};
