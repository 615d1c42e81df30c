// libtiff over a file's bytes in memory, quiet: what it says about the file goes to a
// Messages record of its own, never to stderr.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tiffio.h>

namespace iftiff {

// What libtiff said about one file. Nothing is shown or written anywhere.
struct Messages {
  bool decoding;  // the pixels are being read
  bool damaged;   // an error while reading them, or a codec's report of damaged data
};

// The file opened at its first page, closed with the holder.
class TiffInMemory {
 public:
  TiffInMemory(const uint8_t* data, size_t size);
  ~TiffInMemory();
  TiffInMemory(const TiffInMemory&) = delete;
  TiffInMemory& operator=(const TiffInMemory&) = delete;

  // Null when libtiff refused the file; then Failure() says why, as GetPicture answers.
  TIFF* Get() const { return tif_; }
  int Failure() const { return failure_; }
  Messages* Log() { return &messages_; }

 private:
  struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
  };

  static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t count);
  static toff_t Seek(thandle_t handle, toff_t offset, int whence);
  static toff_t Size(thandle_t handle);

  MemoryFile file_;
  Messages messages_ = {false, false};
  TIFF* tif_ = nullptr;
  int failure_ = 0;
};

// The Orientation the decoder lays the rows by: the first page's tag, 1 without one.
uint16_t AppliedOrientation(TIFF* tif);

}  // namespace iftiff
