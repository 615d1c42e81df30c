#include "writers/bmp_writer.h"

#include <cstdint>

#include "common/dib.h"
#include "common/holders.h"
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

// The pixel block: a local block, locked only once the file exists, or bytes in memory.
struct PixelSource {
  HLOCAL block;
  const void* data;
  SIZE_T bytes;
};

WriteStage WriteParts(HANDLE file, const BITMAPINFOHEADER* header, DWORD headerBytes,
                      const PixelSource& source) {
  SIZE_T pixelBytes = source.block ? LocalSize(source.block) : source.bytes;
  uint64_t offBits = 14 + static_cast<uint64_t>(headerBytes);
  uint64_t fileSize = offBits + pixelBytes;
  if (fileSize > UINT32_MAX) return WriteStage::FileHeader;

  BYTE fileHeader[14];
  FillFileHeader(fileHeader, static_cast<DWORD>(fileSize), static_cast<DWORD>(offBits));
  if (!WriteAll(file, fileHeader, sizeof(fileHeader))) return WriteStage::FileHeader;
  if (!WriteAll(file, header, headerBytes)) return WriteStage::HeaderBlock;

  // Locked once and left locked: the caller unlocks and frees the block.
  const void* pixels = source.block ? LocalLock(source.block) : source.data;
  if (!pixels || !WriteAll(file, pixels, static_cast<DWORD>(pixelBytes))) {
    return WriteStage::PixelBlock;
  }
  return WriteStage::Success;
}

WriteStage WriteBmp(const BITMAPINFOHEADER* header, SIZE_T headerBlockSize, const PixelSource& pixels,
                    const char* outputPath, OutputFile* finished) {
  // The header as long as biSize says, then the table as a BMP reader reads it (with
  // biClrUsed 0 at 8 bpp or fewer a full table, BI_BITFIELDS masks after a 40-byte
  // header), so that bfOffBits points at the pixels.
  uint64_t headerBytes = header->biSize + DibTableBytes(*header);
  if (headerBytes > headerBlockSize) return WriteStage::HeaderBlock;

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;

  UniqueFile file(CreateFileA(output.TempPath(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return WriteStage::Create;

  stage = WriteParts(file.Get(), header, static_cast<DWORD>(headerBytes), pixels);
  if (stage != WriteStage::Success) return stage;
  if (!file.Close()) return WriteStage::Close;
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}

}  // namespace

WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const char* outputPath,
                        OutputFile* finished) {
  // Locked once and left locked: the caller unlocks and frees the block.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(headerBlock));
  if (!header) return WriteStage::HeaderBlock;
  return WriteBmp(header, LocalSize(headerBlock), PixelSource{pixelBlock, nullptr, 0}, outputPath, finished);
}

WriteStage WriteBmpData(const void* headerBlock, SIZE_T headerBlockSize, const void* pixelBlock,
                        SIZE_T pixelBlockSize, const char* outputPath, OutputFile* finished) {
  if (!headerBlock || headerBlockSize < sizeof(BITMAPINFOHEADER)) return WriteStage::HeaderBlock;
  return WriteBmp(static_cast<const BITMAPINFOHEADER*>(headerBlock), headerBlockSize,
                  PixelSource{nullptr, pixelBlock, pixelBlockSize}, outputPath, finished);
}
