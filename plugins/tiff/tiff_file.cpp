#include "tiff_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dib_picture.h"
#include "owned.h"

namespace iftiff {

namespace {

// libtiff allocates no more than this for one strip or tile, nor for anything else.
constexpr tmsize_t kMaxLibraryBlock = tmsize_t{1} << 28;

tmsize_t WriteFile(thandle_t, void*, tmsize_t) { return -1; }

int CloseFile(thandle_t) { return 0; }

int MapFile(thandle_t, void**, toff_t*) { return 0; }

void UnmapFile(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  Messages* messages = static_cast<Messages*>(user);
  if (messages->decoding) messages->damaged = true;
  return 1;
}

// Most warnings are about tags and say nothing of the pixels. The fax decoders warn of
// rows that end early or run long and of data that ends before the picture; libjpeg warns
// of corrupt data and of a stream that ends early (and then makes up the rest): those are
// damage.
int OnWarning(TIFF*, void* user, const char* module, const char*, va_list) {
  Messages* messages = static_cast<Messages*>(user);
  if (messages->decoding && module &&
      (std::strncmp(module, "Fax", 3) == 0 || std::strcmp(module, "JPEGLib") == 0 ||
       std::strcmp(module, "LibJpeg") == 0))
    messages->damaged = true;
  return 1;
}

struct OptionsTraits {
  using Type = TIFFOpenOptions*;
  static void Free(Type options) { TIFFOpenOptionsFree(options); }
};

}  // namespace

tmsize_t TiffInMemory::Read(thandle_t handle, void* buffer, tmsize_t count) {
  MemoryFile* file = static_cast<MemoryFile*>(handle);
  if (count < 0) return -1;
  if (file->position >= file->size) return 0;
  uint64_t rest = file->size - file->position;
  uint64_t take = static_cast<uint64_t>(count) < rest ? static_cast<uint64_t>(count) : rest;
  std::memcpy(buffer, file->data + file->position, static_cast<size_t>(take));
  file->position += take;
  return static_cast<tmsize_t>(take);
}

toff_t TiffInMemory::Seek(thandle_t handle, toff_t offset, int whence) {
  MemoryFile* file = static_cast<MemoryFile*>(handle);
  switch (whence) {
    case SEEK_SET:
      file->position = offset;
      break;
    case SEEK_CUR:
      file->position += offset;  // toff_t is unsigned: a step back wraps as it should
      break;
    case SEEK_END:
      file->position = file->size + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return file->position;
}

toff_t TiffInMemory::Size(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

TiffInMemory::TiffInMemory(const uint8_t* data, size_t size) : file_{data, size, 0} {
  // libtiff's process-wide handlers write to stderr: the handlers of each file say all.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Owned<OptionsTraits> options(TIFFOpenOptionsAlloc());
  if (!options.Get()) {
    failure_ = spi::kOutOfMemory;
    return;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.Get(), OnError, &messages_);
  TIFFOpenOptionsSetWarningHandlerExtR(options.Get(), OnWarning, &messages_);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.Get(), kMaxLibraryBlock);
  // "m": no mapping; everything is read through Read.
  tif_ = TIFFClientOpenExt("picture", "rm", &file_, Read, WriteFile, Seek, CloseFile, Size, MapFile, UnmapFile,
                           options.Get());
  if (!tif_) failure_ = spi::kBrokenData;
}

TiffInMemory::~TiffInMemory() {
  if (tif_) TIFFClose(tif_);
}

uint16_t AppliedOrientation(TIFF* tif) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  return orientation;
}

}  // namespace iftiff
