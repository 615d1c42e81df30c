#include "png_metadata.h"

#include <cstring>

#include <zlib.h>

#include "byte_order.h"

namespace png {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const char kXmpKeyword[] = "XML:com.adobe.xmp";

class Inflater {
 public:
  Inflater() { std::memset(&stream_, 0, sizeof(stream_)); }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The whole zlib stream `data` inflated into `out`, no larger than `cap`; false (and
  // `out` empty) for a damaged or unfinished stream or one that inflates past the cap.
  bool Inflate(const uint8_t* data, size_t size, size_t cap, spi::ByteBlock* out) {
    ready_ = inflateInit(&stream_) == Z_OK;
    if (!ready_) return false;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    uint8_t chunk[16384];
    for (;;) {
      stream_.next_out = chunk;
      stream_.avail_out = sizeof(chunk);
      int status = inflate(&stream_, Z_NO_FLUSH);
      size_t got = sizeof(chunk) - stream_.avail_out;
      if (got && !out->Append(chunk, got, cap)) return false;
      if (status == Z_STREAM_END) return true;
      if (status != Z_OK || (got == 0 && stream_.avail_in == 0)) {
        out->Clear();
        return false;
      }
    }
  }

 private:
  z_stream stream_;
  bool ready_ = false;
};

// The length of a zero-terminated text of 1 to 79 bytes at the start of `data`, as PNG's
// keywords are; 0 when there is none.
size_t KeywordLength(const uint8_t* data, size_t size) {
  const void* zero = std::memchr(data, 0, size < 80 ? size : 80);
  if (!zero) return 0;
  return static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
}

// Where the next zero byte is at or after `at`, or `size` when there is none.
size_t NextZero(const uint8_t* data, size_t size, size_t at) {
  const void* zero = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
}

void ReadIccp(const uint8_t* data, size_t size, spi::ByteBlock* icc) {
  size_t keyword = KeywordLength(data, size);
  if (keyword == 0 || keyword + 2 > size || data[keyword + 1] != 0) return;  // method 0: deflate
  Inflater inflater;
  inflater.Inflate(data + keyword + 2, size - keyword - 2, metadata_block::kMaxIccBytes, icc);
}

// An iTXt chunk: keyword, zero, compression flag, method, language, zero, translated
// keyword, zero, text.
void ReadXmp(const uint8_t* data, size_t size, spi::ByteBlock* xmp) {
  if (size < sizeof(kXmpKeyword) + 2 || std::memcmp(data, kXmpKeyword, sizeof(kXmpKeyword)) != 0) return;
  size_t at = sizeof(kXmpKeyword);
  uint8_t compressed = data[at], method = data[at + 1];
  size_t language = NextZero(data, size, at + 2);
  size_t translated = NextZero(data, size, language + 1);
  if (translated >= size) return;
  const uint8_t* text = data + translated + 1;
  size_t textBytes = size - translated - 1;
  if (compressed == 0) {
    xmp->Assign(text, textBytes, metadata_block::kMaxXmpBytes);
  } else if (compressed == 1 && method == 0) {
    Inflater inflater;
    inflater.Inflate(text, textBytes, metadata_block::kMaxXmpBytes, xmp);
  }
}

void ReadExif(const uint8_t* data, size_t size, spi::ByteBlock* exif) {
  // Some writers keep JPEG's "Exif\0\0" in front.
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (spi::StartsWithTiffHeader(data, size)) exif->Assign(data, size, metadata_block::kMaxExifBytes);
}

}  // namespace

void ReadPngMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  if (size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0) return;
  bool iccSeen = false, exifSeen = false, xmpSeen = false;
  size_t at = sizeof(kSignature);
  while (at + 12 <= size) {
    size_t length = spi::Be32(data + at);
    if (length > size - at - 12) break;
    const uint8_t* kind = data + at + 4;
    const uint8_t* chunk = data + at + 8;
    if (std::memcmp(kind, "IEND", 4) == 0) break;
    bool wanted = (!iccSeen && std::memcmp(kind, "iCCP", 4) == 0) ||
                  (!exifSeen && std::memcmp(kind, "eXIf", 4) == 0) ||
                  (!xmpSeen && std::memcmp(kind, "iTXt", 4) == 0);
    if (wanted && crc32(0, kind, static_cast<uInt>(length + 4)) == spi::Be32(chunk + length)) {
      if (kind[0] == 'i' && kind[1] == 'C') {
        iccSeen = true;
        ReadIccp(chunk, length, &blocks->icc);
      } else if (kind[0] == 'e') {
        exifSeen = true;
        ReadExif(chunk, length, &blocks->exif);
      } else {
        ReadXmp(chunk, length, &blocks->xmp);
        xmpSeen = !blocks->xmp.Empty();
      }
    }
    at += 12 + length;
  }
}

}  // namespace png
