#pragma once

#include <windows.h>

#include "writers/write_result.h"

class OutputFile;
struct PictureMetadata;

// Writes a DecodedImage as a BMP file: the 14-byte file header, the header block and the
// whole pixel block. A colour table that some index of the rows lies past is written
// grown to that index with black entries, biClrUsed saying so. Locks each block once and
// leaves both locked (the caller unlocks). With `finished` given, the complete temporary
// file is left in it for the caller to commit; otherwise it is moved over the output name
// at once. A non-zero `*cancel` (checked between pieces of the pixel block) stops the write:
// Cancelled, and no file left.
WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const wchar_t* outputPath,
                        OutputFile* finished = nullptr, const volatile LONG* cancel = nullptr,
                        const PictureMetadata* metadata = nullptr);

// The same for a picture given as the header block's bytes and the pixel block's bytes
// (all of which are written).
WriteStage WriteBmpData(const void* headerBlock, SIZE_T headerBlockSize, const void* pixelBlock,
                        SIZE_T pixelBlockSize, const wchar_t* outputPath, OutputFile* finished = nullptr,
                        const volatile LONG* cancel = nullptr, const PictureMetadata* metadata = nullptr);
