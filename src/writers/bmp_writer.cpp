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

WriteStage WriteParts(HANDLE file, const BITMAPINFOHEADER* header, DWORD headerBytes,
                      HLOCAL pixelBlock) {
  SIZE_T pixelBytes = LocalSize(pixelBlock);
  uint64_t offBits = 14 + static_cast<uint64_t>(headerBytes);
  uint64_t fileSize = offBits + pixelBytes;
  if (fileSize > UINT32_MAX) return WriteStage::FileHeader;

  BYTE fileHeader[14];
  FillFileHeader(fileHeader, static_cast<DWORD>(fileSize), static_cast<DWORD>(offBits));
  if (!WriteAll(file, fileHeader, sizeof(fileHeader))) return WriteStage::FileHeader;
  if (!WriteAll(file, header, headerBytes)) return WriteStage::HeaderBlock;

  // Locked once and left locked: the caller unlocks and frees the block.
  const void* pixels = LocalLock(pixelBlock);
  if (!pixels || !WriteAll(file, pixels, static_cast<DWORD>(pixelBytes))) {
    return WriteStage::PixelBlock;
  }
  return WriteStage::Success;
}

}  // namespace

WriteStage WriteBmpFile(HLOCAL headerBlock, HLOCAL pixelBlock, const char* outputPath,
                        OutputFile* finished) {
  // Locked once and left locked: the caller unlocks and frees the block.
  const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(headerBlock));
  if (!header) return WriteStage::HeaderBlock;

  // The header as long as biSize says, then the table as a BMP reader reads it (with
  // biClrUsed 0 at 8 bpp or fewer a full table, BI_BITFIELDS masks after a 40-byte
  // header), so that bfOffBits points at the pixels.
  uint64_t headerBytes = header->biSize + DibTableBytes(*header);
  if (headerBytes > LocalSize(headerBlock)) return WriteStage::HeaderBlock;

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;

  UniqueFile file(CreateFileA(output.TempPath(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return WriteStage::Create;

  stage = WriteParts(file.Get(), header, static_cast<DWORD>(headerBytes), pixelBlock);
  if (stage != WriteStage::Success) return stage;
  if (!file.Close()) return WriteStage::Close;
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}
