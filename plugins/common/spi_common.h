// The .spi shell that every input plug-in of ours shares: the information texts, the head
// test of IsSupported, the input of GetPicture and GetPictureMetadata and the LocalAlloc
// blocks they hand back. A plug-in supplies only its texts, head test, decoding core
// (dib_picture.h) and metadata reader (metadata_blocks.h): spi_plugin.h.
#pragma once

#include <windows.h>

#include "dib_picture.h"
#include "metadata_blocks.h"

namespace spi {

// Copies texts[infono] into buf (at most buflen - 1 bytes, then a zero byte) and returns
// the number of bytes copied without the zero. 0 for an unknown number, a null buffer or
// a length below 1.
int CopyInfoText(const char* const* texts, int count, int infono, LPSTR buf, int buflen);

// The interface's pointer-sized values (IsSupported's dw, GetPicture's len and data, the
// progress callback's data) are DWORD_PTR and LONG_PTR: 32 bits in a .spi, 64 in a .sph.

// IsSupported: when dw has no bits above its low 16 (the high word of a .spi's value), dw
// is a file handle and the head is read from its current position, which is restored
// afterwards; otherwise dw points to at least 2 KB of the file's first bytes. 1 when
// `test` accepts the head, else 0.
int IsSupportedHead(DWORD_PTR dw, HeadTest test);

// GetPicture: flag & 7 == 0: buf is a file name and len the offset of the picture in it;
// 1: buf holds the file, len bytes. The blocks handed back are LocalAlloc(LMEM_MOVEABLE)
// blocks; the outputs are set only on success.
int GetPictureWith(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* info, HLOCAL* bits,
                   FARPROC progress, LONG_PTR data, Decoder decoder);

// GetPictureMetadata: the input as for GetPictureWith; `reader` finds the blocks and they go
// back in one LocalAlloc(LMEM_MOVEABLE) block in *meta. kNotImplemented, *meta untouched,
// when there is nothing to hand over (or no reader).
int GetMetadataWith(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* meta, MetadataReader reader);

}  // namespace spi
