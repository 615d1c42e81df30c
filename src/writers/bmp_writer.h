#pragma once

#include <windows.h>

#include "writers/write_result.h"

class OutputFile;
struct PictureMetadata;

// Writes a DecodedImage as a BMP file: the 14-byte file header, the header block and the
// whole pixel block. A colour table that some index of the rows lies past is written
// grown to that index with black entries, biClrUsed saying so. A 32-bit picture with alpha
// (fourth bytes not all 0) or one with an RGB colour profile gets a BITMAPV5HEADER in
// place of its 40-byte header: BI_BITFIELDS with an alpha mask for the first, the profile
// embedded for the second, the sRGB colour space when there is no profile. Locks each
// block once and leaves both locked (the caller unlocks). With `finished` given, the
// complete temporary file is left in it for the caller to commit; otherwise it is moved
// over the output name at once. A non-zero `*cancel` (checked between pieces of the pixel
// block) stops the write: Cancelled, and no file left.
WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const wchar_t* outputPath,
                        OutputFile* finished = nullptr, const volatile LONG* cancel = nullptr,
                        const PictureMetadata* metadata = nullptr);

// The same for a picture given as the header block's bytes and the pixel block's bytes
// (all of which are written).
WriteStage WriteBmpData(const void* headerBlock, SIZE_T headerBlockSize, const void* pixelBlock,
                        SIZE_T pixelBlockSize, const wchar_t* outputPath, OutputFile* finished = nullptr,
                        const volatile LONG* cancel = nullptr, const PictureMetadata* metadata = nullptr);
