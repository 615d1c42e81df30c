#include "writers/bmp_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dib.h"
#include "common/holders.h"
#include "common/trace.h"
#include "writers/dib_rows.h"
#include "writers/embedded_metadata.h"
#include "writers/output_file.h"

namespace {

// A short write counts as a failure too: on a full disk Wine reports success for the
// part that fit, and the file must be complete or not there at all.
bool WriteAll(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) != 0 && written == size;
}

// The 14-byte BITMAPFILEHEADER, packed without gaps.
void FillFileHeader(BYTE* out, DWORD fileSize, DWORD offBits) {
  ZeroMemory(out, 14);
  out[0] = 'B';
  out[1] = 'M';
  CopyMemory(out + 2, &fileSize, 4);
  CopyMemory(out + 10, &offBits, 4);
}

// The header and colour table as the file holds them: straight from the header block,
// or, when a row holds an index past the table, a copy whose table grows to that index
// with black entries and whose biClrUsed says so.
struct HeaderPart {
  const void* data = nullptr;
  DWORD bytes = 0;
  UniqueHeapBlock grown;
};

// False when there is no memory for the grown copy.
bool PrepareHeader(const BITMAPINFOHEADER* header, DWORD headerBytes, const void* pixels,
                   SIZE_T pixelBytes, HeaderPart* part) {
  part->data = header;
  part->bytes = headerBytes;
  DibPicture picture;
  uint32_t paletteLength = 0;
  if (header->biBitCount > 8 || !DescribePicture(header, pixels, pixelBytes, &picture)) return true;
  if (!PaletteLength(picture, &paletteLength)) return false;
  if (paletteLength <= picture.colorCount) return true;

  DWORD added = (paletteLength - picture.colorCount) * sizeof(RGBQUAD);
  part->grown.Reset(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, headerBytes + added));
  if (!part->grown.Valid()) return false;
  BYTE* copy = static_cast<BYTE*>(part->grown.Get());
  CopyMemory(copy, header, headerBytes);
  DWORD clrUsed = paletteLength;
  CopyMemory(copy + offsetof(BITMAPINFOHEADER, biClrUsed), &clrUsed, sizeof(clrUsed));
  part->data = copy;
  part->bytes = headerBytes + added;
  return true;
}

// Two kinds of picture need a BITMAPV5HEADER in place of the 40-byte header (the colour
// table and the pixels follow as before):
// - one with an RGB colour profile, which a BMP can carry only there: the profile goes
//   after the pixels, where bV5ProfileData (counted from the header's start) points;
// - a 32-bit one whose fourth bytes are alpha (not all 0): readers take those bytes as
//   alpha only through the header's alpha mask, so it is written as BI_BITFIELDS with the
//   masks of its bytes, in sRGB unless it carries a profile.
// Pictures with a larger header of their own, or neither, keep their header as it is.
struct V5Needs {
  const std::string* profile = nullptr;
  bool alpha = false;
  bool Any() const { return profile || alpha; }
};

V5Needs V5HeaderNeeds(const HeaderPart& part, const void* pixels, SIZE_T pixelBytes,
                      const EmbeddedMetadata& embedded) {
  V5Needs needs;
  const auto* header = static_cast<const BITMAPINFOHEADER*>(part.data);
  if (header->biSize != sizeof(BITMAPINFOHEADER)) return needs;
  if (embedded.IccIsRgb()) needs.profile = embedded.Icc();
  DibPicture picture;
  needs.alpha = header->biBitCount == 32 && header->biCompression == BI_RGB &&
                DescribePicture(header, pixels, pixelBytes, &picture) && !FillerIsZero(picture);
  return needs;
}

// The colour space types, spelled as their numbers: the header's multi-character
// constants are a warning here. PROFILE_EMBEDDED is 'MBED', LCS_sRGB 'sRGB'.
const DWORD kProfileEmbedded = 0x4D424544;
const DWORD kColourSpaceSrgb = 0x73524742;

// The header's intent from the profile's own rendering intent (its header's byte 67).
DWORD ProfileIntent(const std::string& icc) {
  switch (icc.size() > 67 ? static_cast<uint8_t>(icc[67]) : 0) {
    case 1: return LCS_GM_GRAPHICS;          // media-relative colorimetric
    case 2: return LCS_GM_BUSINESS;          // saturation
    case 3: return LCS_GM_ABS_COLORIMETRIC;  // ICC-absolute colorimetric
    default: return LCS_GM_IMAGES;           // perceptual
  }
}

// Replaces `part` by a BITMAPV5HEADER with the same picture and table. False when there is
// no memory for it.
bool MakeV5Header(HeaderPart* part, SIZE_T pixelBytes, const V5Needs& needs) {
  const auto* header = static_cast<const BITMAPINFOHEADER*>(part->data);
  const BYTE* after = static_cast<const BYTE*>(part->data) + sizeof(BITMAPINFOHEADER);
  DWORD tableBytes = part->bytes - sizeof(BITMAPINFOHEADER);
  BITMAPV5HEADER v5 = {};
  CopyMemory(&v5, header, sizeof(BITMAPINFOHEADER));
  v5.bV5Size = sizeof(BITMAPV5HEADER);
  if (header->biCompression == BI_BITFIELDS) {
    DibChannelMasks(header, &v5.bV5RedMask, &v5.bV5GreenMask, &v5.bV5BlueMask);
    after += 3 * sizeof(DWORD);
    tableBytes -= 3 * sizeof(DWORD);
  }
  if (needs.alpha) {
    // Blue, green, red, alpha in each pixel's bytes, as a 32-bit BI_RGB picture holds them.
    v5.bV5Compression = BI_BITFIELDS;
    v5.bV5RedMask = 0x00FF0000;
    v5.bV5GreenMask = 0x0000FF00;
    v5.bV5BlueMask = 0x000000FF;
    v5.bV5AlphaMask = 0xFF000000;
  }
  if (needs.profile) {
    uint64_t profileAt = static_cast<uint64_t>(sizeof(v5)) + tableBytes + pixelBytes;
    if (profileAt > UINT32_MAX) return false;
    v5.bV5CSType = kProfileEmbedded;
    v5.bV5Intent = ProfileIntent(*needs.profile);
    v5.bV5ProfileData = static_cast<DWORD>(profileAt);
    v5.bV5ProfileSize = static_cast<DWORD>(needs.profile->size());
  } else {
    v5.bV5CSType = kColourSpaceSrgb;
    v5.bV5Intent = LCS_GM_IMAGES;
  }

  UniqueHeapBlock block(HeapAlloc(GetProcessHeap(), 0, sizeof(v5) + tableBytes));
  if (!block.Valid()) return false;
  BYTE* copy = static_cast<BYTE*>(block.Get());
  CopyMemory(copy, &v5, sizeof(v5));
  CopyMemory(copy + sizeof(v5), after, tableBytes);
  part->grown.Reset(block.Release());
  part->data = copy;
  part->bytes = sizeof(v5) + tableBytes;
  return true;
}

// The pixel block in pieces of a mebibyte, asking `cancel` before each, so that a stop
// never waits for more than one piece of a large picture.
const SIZE_T kPixelPiece = 1024 * 1024;

WriteStage WritePixels(HANDLE file, const void* pixels, SIZE_T pixelBytes, const volatile LONG* cancel) {
  const BYTE* next = static_cast<const BYTE*>(pixels);
  SIZE_T left = pixelBytes;
  do {
    if (StopAsked(cancel)) return WriteStage::Cancelled;
    SIZE_T piece = left < kPixelPiece ? left : kPixelPiece;
    if (!WriteAll(file, next, static_cast<DWORD>(piece))) return WriteStage::PixelBlock;
    next += piece;
    left -= piece;
  } while (left > 0);
  return WriteStage::Success;
}

WriteStage WriteParts(HANDLE file, const HeaderPart& header, const void* pixels,
                      SIZE_T pixelBytes, const std::string* profile, const volatile LONG* cancel) {
  uint64_t offBits = 14 + static_cast<uint64_t>(header.bytes);
  uint64_t fileSize = offBits + pixelBytes + (profile ? profile->size() : 0);
  if (fileSize > UINT32_MAX) return WriteStage::FileHeader;

  BYTE fileHeader[14];
  FillFileHeader(fileHeader, static_cast<DWORD>(fileSize), static_cast<DWORD>(offBits));
  if (!WriteAll(file, fileHeader, sizeof(fileHeader))) return WriteStage::FileHeader;
  if (!WriteAll(file, header.data, header.bytes)) return WriteStage::HeaderBlock;
  WriteStage stage = WritePixels(file, pixels, pixelBytes, cancel);
  if (stage != WriteStage::Success || !profile) return stage;
  return WriteAll(file, profile->data(), static_cast<DWORD>(profile->size())) ? WriteStage::Success
                                                                              : WriteStage::PixelBlock;
}

WriteStage WriteBmp(const BITMAPINFOHEADER* header, SIZE_T headerBlockSize, const void* pixels,
                    SIZE_T pixelBytes, const wchar_t* outputPath, OutputFile* finished,
                    const volatile LONG* cancel, const PictureMetadata* metadata) {
  // The header as long as biSize says, then the table as a BMP reader reads it (with
  // biClrUsed 0 at 8 bpp or fewer a full table, BI_BITFIELDS masks after a 40-byte
  // header), so that bfOffBits points at the pixels.
  uint64_t headerBytes = header->biSize + DibTableBytes(*header);
  if (headerBytes > headerBlockSize) return WriteStage::HeaderBlock;
  if (!pixels) return WriteStage::PixelBlock;

  HeaderPart headerPart;
  if (!PrepareHeader(header, static_cast<DWORD>(headerBytes), pixels, pixelBytes, &headerPart)) {
    return WriteStage::HeaderBlock;
  }
  EmbeddedMetadata embedded(metadata, static_cast<uint32_t>(header->biWidth), DibRowCount(*header));
  V5Needs needs = V5HeaderNeeds(headerPart, pixels, pixelBytes, embedded);
  const std::string* profile = needs.profile;
  if (needs.Any() && !MakeV5Header(&headerPart, pixelBytes, needs)) return WriteStage::OutOfMemory;

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;

  // Any failure leaves the temporary file to `output`, which deletes it.
  trace::Span write("write");
  stage = WriteParts(output.Handle(), headerPart, pixels, pixelBytes, profile, cancel);
  write.End();
  if (stage != WriteStage::Success) {
    output.Discard();
    return stage;
  }
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}

}  // namespace

WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const wchar_t* outputPath,
                        OutputFile* finished, const volatile LONG* cancel, const PictureMetadata* metadata) {
  // Both blocks are locked once and left locked: the caller unlocks and frees them.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(headerBlock));
  if (!header) return WriteStage::HeaderBlock;
  SIZE_T headerBlockSize = LocalSize(headerBlock);
  uint64_t headerBytes = header->biSize + DibTableBytes(*header);
  if (headerBytes > headerBlockSize) return WriteStage::HeaderBlock;
  return WriteBmp(header, headerBlockSize, LocalLock(pixelBlock), LocalSize(pixelBlock), outputPath, finished,
                  cancel, metadata);
}

WriteStage WriteBmpData(const void* headerBlock, SIZE_T headerBlockSize, const void* pixelBlock,
                        SIZE_T pixelBlockSize, const wchar_t* outputPath, OutputFile* finished,
                        const volatile LONG* cancel, const PictureMetadata* metadata) {
  if (!headerBlock || headerBlockSize < sizeof(BITMAPINFOHEADER)) return WriteStage::HeaderBlock;
  return WriteBmp(static_cast<const BITMAPINFOHEADER*>(headerBlock), headerBlockSize, pixelBlock,
                  pixelBlockSize, outputPath, finished, cancel, metadata);
}
