#pragma once

#include <windows.h>

#include "writers/write_result.h"

// Writes a DecodedImage as a BMP file: the 14-byte file header, the header block and the
// whole pixel block. Locks each block once and leaves both locked (the caller unlocks).
WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const char* outputPath);
