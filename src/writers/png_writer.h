#pragma once

#include <windows.h>

#include <cstdint>

#include "writers/write_result.h"

class OutputFile;
struct PictureMetadata;
class PngEncodingWork;

// Writes one locked DecodedImage as a PNG file: a non-interlaced one through PngEncoding on
// the caller's thread, an Adam7 one through libpng alone.
class PngWriter {
 public:
  PngWriter();
  virtual ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // `headerBlock` and `pixelBlock` are the locked blocks; `pixelBlockSize` is LocalSize of
  // the pixel block (RLE pictures are expanded without reading past it). With `finished`
  // given, the complete temporary file is left in it for the caller to commit. A non-zero
  // `*cancel` (checked between rows, or strips) stops the write: Cancelled, and no file
  // left.
  WriteStage Write(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                   const wchar_t* outputPath, OutputFile* finished = nullptr,
                   const volatile LONG* cancel = nullptr, const PictureMetadata* metadata = nullptr);

  int interlaced;  // non-zero: Adam7
};

// A non-interlaced PNG written in pieces (the strips of its image data) that several
// threads may compress at once: each finished piece is written as soon as those before it
// are. The bytes do not depend on which thread ran which piece, nor on how many there were.
class PngEncoding {
 public:
  PngEncoding();
  ~PngEncoding();  // a file not finished is discarded
  PngEncoding(const PngEncoding&) = delete;
  PngEncoding& operator=(const PngEncoding&) = delete;

  // Describes the picture and begins the temporary file in `output` (kept there for the
  // caller to commit) with the chunks before the image data. Anything but Success: no
  // piece is to be run, no file is left. The blocks stay in use until the file is done.
  WriteStage Begin(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                   const wchar_t* outputPath, OutputFile* output, const volatile LONG* cancel,
                   const PictureMetadata* metadata = nullptr);

  uint32_t Pieces() const;
  // Hands out each piece once, in order, to any thread; false when all are handed out.
  bool TakePiece(uint32_t* piece);
  // Compresses the piece and writes the pieces that are due in order. After a failure
  // (or when `cancel` asked to stop) the remaining pieces do nothing.
  void RunPiece(uint32_t piece);
  // Once every piece has run (each call returned): ends the file, or discards it after a
  // failure. How it ended.
  WriteStage Finish();

 private:
  PngEncodingWork* work_;
};
