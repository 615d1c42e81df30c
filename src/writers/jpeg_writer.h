#pragma once

#include <windows.h>

#include "writers/write_result.h"

class OutputFile;
struct PictureMetadata;

// Writes one locked DecodedImage as a baseline JFIF file of the given quality (1 to 100)
// through libjpeg-turbo: one grey component for an 8-bit picture whose table is the ramp
// of 256 greys, else YCbCr, 4:4:4 from quality 90 on and 4:2:0 below. A 32-bit picture
// with alpha (fourth bytes not all 0) is composited over white. Arguments as for
// PngWriter::Write.
WriteStage WriteJpegFile(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                         const wchar_t* outputPath, int quality, OutputFile* finished = nullptr,
                         const volatile LONG* cancel = nullptr,
                         const PictureMetadata* metadata = nullptr);
