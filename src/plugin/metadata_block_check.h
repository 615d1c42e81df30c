// The check of a plug-in's metadata block, where it enters the program: the block is
// outside input, written by plug-in code, so every entry is checked before any byte of it
// is kept.
#pragma once

#include <cstddef>

#include "common/picture_metadata.h"

// Reads the block (`bytes` bytes at `block`, the layout of metadata_block) into
// `metadata`, which is cleared first. An entry that fails its check is dropped alone:
//   - it lies outside the block, is empty or over its kind's cap;
//   - its kind comes more than once (every entry of that kind is dropped);
//   - ICC: under 132 bytes, its size field not its bytes, or no "acsp" at offset 36;
//   - EXIF: no "II*\0" or "MM\0*" header, or its first IFD not inside it;
//   - nclx: not 8 bytes, a full-range byte other than 0 or 1, or a last byte not 0.
// Unknown kinds are passed over. A block without the magic, of another version, or whose
// table does not fit it or lists more than 16 entries gives nothing at all. True when at
// least one entry (or the turned-pixels flag) was kept.
bool ReadMetadataBlock(const void* block, size_t bytes, PictureMetadata* metadata);
