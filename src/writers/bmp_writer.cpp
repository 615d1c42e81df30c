#include "writers/bmp_writer.h"

#include <cstddef>
#include <cstdint>

#include "common/dib.h"
#include "common/holders.h"
#include "common/trace.h"
#include "writers/dib_rows.h"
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
                      SIZE_T pixelBytes, const volatile LONG* cancel) {
  uint64_t offBits = 14 + static_cast<uint64_t>(header.bytes);
  uint64_t fileSize = offBits + pixelBytes;
  if (fileSize > UINT32_MAX) return WriteStage::FileHeader;

  BYTE fileHeader[14];
  FillFileHeader(fileHeader, static_cast<DWORD>(fileSize), static_cast<DWORD>(offBits));
  if (!WriteAll(file, fileHeader, sizeof(fileHeader))) return WriteStage::FileHeader;
  if (!WriteAll(file, header.data, header.bytes)) return WriteStage::HeaderBlock;
  return WritePixels(file, pixels, pixelBytes, cancel);
}

WriteStage WriteBmp(const BITMAPINFOHEADER* header, SIZE_T headerBlockSize, const void* pixels,
                    SIZE_T pixelBytes, const wchar_t* outputPath, OutputFile* finished,
                    const volatile LONG* cancel) {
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

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;

  // Any failure leaves the temporary file to `output`, which deletes it.
  trace::Span write("write");
  stage = WriteParts(output.Handle(), headerPart, pixels, pixelBytes, cancel);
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
                        OutputFile* finished, const volatile LONG* cancel, const PictureMetadata*) {
  // Both blocks are locked once and left locked: the caller unlocks and frees them.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(headerBlock));
  if (!header) return WriteStage::HeaderBlock;
  SIZE_T headerBlockSize = LocalSize(headerBlock);
  uint64_t headerBytes = header->biSize + DibTableBytes(*header);
  if (headerBytes > headerBlockSize) return WriteStage::HeaderBlock;
  return WriteBmp(header, headerBlockSize, LocalLock(pixelBlock), LocalSize(pixelBlock), outputPath, finished,
                  cancel);
}

WriteStage WriteBmpData(const void* headerBlock, SIZE_T headerBlockSize, const void* pixelBlock,
                        SIZE_T pixelBlockSize, const wchar_t* outputPath, OutputFile* finished,
                        const volatile LONG* cancel, const PictureMetadata*) {
  if (!headerBlock || headerBlockSize < sizeof(BITMAPINFOHEADER)) return WriteStage::HeaderBlock;
  return WriteBmp(static_cast<const BITMAPINFOHEADER*>(headerBlock), headerBlockSize, pixelBlock,
                  pixelBlockSize, outputPath, finished, cancel);
}
