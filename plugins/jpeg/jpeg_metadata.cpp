#include "jpeg_metadata.h"

#include <cstring>

#include "byte_order.h"
#include "turn.h"

namespace jpeg {

namespace {

const uint8_t kApp1 = 0xE1;
const uint8_t kApp2 = 0xE2;
const uint8_t kApp13 = 0xED;
const uint8_t kStartOfScan = 0xDA;
const uint8_t kEndOfImage = 0xD9;

const char kExifPrefix[] = "Exif\0";  // with the string's own zero: "Exif\0\0"
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";
const char kIccPrefix[] = "ICC_PROFILE";
const char kPhotoshopPrefix[] = "Photoshop 3.0";

// `prefix` with its terminating zero.
template <size_t N>
bool StartsWith(const uint8_t* data, size_t size, const char (&prefix)[N]) {
  return size >= N && std::memcmp(data, prefix, N) == 0;
}

// The pieces of an ICC profile as APP2 segments carry them: a sequence number from 1 and
// their count in front of each.
class IccPieces {
 public:
  void Add(const uint8_t* payload, size_t size) {
    if (size < 2) {
      broken_ = true;
      return;
    }
    uint8_t sequence = payload[0], count = payload[1];
    if (count_ == 0) count_ = count;
    if (count == 0 || count != count_ || sequence == 0 || sequence > count || pieces_[sequence].data) {
      broken_ = true;
      return;
    }
    pieces_[sequence] = Piece{payload + 2, size - 2};
  }

  void Join(spi::ByteBlock* icc) const {
    if (broken_ || count_ == 0) return;
    for (unsigned i = 1; i <= count_; ++i) {
      if (!pieces_[i].data || !icc->Append(pieces_[i].data, pieces_[i].size, metadata_block::kMaxIccBytes)) {
        icc->Clear();
        return;
      }
    }
  }

 private:
  struct Piece {
    const uint8_t* data;
    size_t size;
  };
  Piece pieces_[256] = {};
  unsigned count_ = 0;
  bool broken_ = false;
};

}  // namespace

void ReadJpegMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  namespace mb = metadata_block;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return;
  IccPieces icc;
  bool exifSeen = false;
  size_t at = 2;
  while (at + 2 <= size) {
    if (data[at] != 0xFF) break;
    uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage || at + 4 > size) break;
    size_t length = spi::Be16(data + at + 2);
    if (length < 2 || length > size - at - 2) break;
    const uint8_t* payload = data + at + 4;
    size_t bytes = length - 2;
    if (marker == kApp1 && StartsWith(payload, bytes, kExifPrefix)) {
      // The decoder turns by the first Exif segment only; so does this.
      if (!exifSeen) {
        exifSeen = true;
        const uint8_t* tiff = payload + 6;
        size_t tiffBytes = bytes - 6;
        blocks->pixelsTurned = !spi::IsStored(spi::TurnFor(spi::ExifOrientation(tiff, tiffBytes)));
        if (spi::StartsWithTiffHeader(tiff, tiffBytes)) blocks->exif.Assign(tiff, tiffBytes, mb::kMaxExifBytes);
      }
    } else if (marker == kApp1 && StartsWith(payload, bytes, kXmpPrefix)) {
      if (blocks->xmp.Empty()) {
        size_t prefix = sizeof(kXmpPrefix);
        blocks->xmp.Assign(payload + prefix, bytes - prefix, mb::kMaxXmpBytes);
      }
    } else if (marker == kApp2 && StartsWith(payload, bytes, kIccPrefix)) {
      icc.Add(payload + sizeof(kIccPrefix), bytes - sizeof(kIccPrefix));
    } else if (marker == kApp13 && StartsWith(payload, bytes, kPhotoshopPrefix)) {
      if (blocks->iptc.Empty()) blocks->iptc.Assign(payload, bytes, mb::kMaxIptcBytes);
    }
    at += 2 + length;
  }
  icc.Join(&blocks->icc);
}

}  // namespace jpeg
