#pragma once

#include <windows.h>

#include "writers/write_result.h"

class OutputFile;

// Writes one locked DecodedImage as a baseline JFIF file (4:2:0) of the given quality
// (1 to 100) through libjpeg-turbo. Arguments as for PngWriter::Write.
WriteStage WriteJpegFile(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                         const wchar_t* outputPath, int quality, OutputFile* finished = nullptr,
                         const volatile LONG* cancel = nullptr);
