#include "writers/exif_turn.h"

namespace {

const uint16_t kOrientation = 0x0112;
const uint16_t kExifIfd = 0x8769;
const uint16_t kPixelXDimension = 0xA002;
const uint16_t kPixelYDimension = 0xA003;

const uint16_t kShort = 3;
const uint16_t kLong = 4;

const uint32_t kEntryBytes = 12;

// A TIFF structure in its own byte order, every access checked against its size.
class TiffBytes {
 public:
  explicit TiffBytes(std::string* bytes) : bytes_(*bytes) {}

  bool ReadHeader(uint32_t* firstIfd) {
    if (bytes_.size() < 8) return false;
    if (bytes_.compare(0, 4, "II*\0", 4) == 0) {
      little_ = true;
    } else if (bytes_.compare(0, 4, "MM\0*", 4) == 0) {
      little_ = false;
    } else {
      return false;
    }
    return Read32(4, firstIfd);
  }

  bool Fits(uint64_t offset, uint64_t length) const { return offset + length <= bytes_.size(); }

  bool Read16(uint64_t offset, uint16_t* value) const {
    if (!Fits(offset, 2)) return false;
    uint16_t a = Byte(offset), b = Byte(offset + 1);
    *value = static_cast<uint16_t>(little_ ? a | b << 8 : a << 8 | b);
    return true;
  }

  bool Read32(uint64_t offset, uint32_t* value) const {
    uint16_t first, second;
    if (!Read16(offset, &first) || !Read16(offset + 2, &second)) return false;
    *value = little_ ? first | static_cast<uint32_t>(second) << 16 : static_cast<uint32_t>(first) << 16 | second;
    return true;
  }

  void Write16(uint64_t offset, uint16_t value) {
    Put(offset, little_ ? value & 0xFF : value >> 8);
    Put(offset + 1, little_ ? value >> 8 : value & 0xFF);
  }

  void Write32(uint64_t offset, uint32_t value) {
    Write16(offset + (little_ ? 0 : 2), static_cast<uint16_t>(value & 0xFFFF));
    Write16(offset + (little_ ? 2 : 0), static_cast<uint16_t>(value >> 16));
  }

 private:
  uint16_t Byte(uint64_t offset) const { return static_cast<uint8_t>(bytes_[static_cast<size_t>(offset)]); }
  void Put(uint64_t offset, unsigned value) { bytes_[static_cast<size_t>(offset)] = static_cast<char>(value); }

  std::string& bytes_;
  bool little_ = true;
};

struct Ifd {
  uint32_t offset;
  uint16_t count;
  uint32_t nextLinkOffset;  // where the next-IFD offset is stored
};

bool ReadIfd(const TiffBytes& tiff, uint32_t offset, Ifd* ifd) {
  ifd->offset = offset;
  if (!tiff.Read16(offset, &ifd->count)) return false;
  uint64_t link = offset + 2ull + static_cast<uint64_t>(ifd->count) * kEntryBytes;
  if (!tiff.Fits(link, 4)) return false;
  ifd->nextLinkOffset = static_cast<uint32_t>(link);
  return true;
}

// The offset of the first entry of `ifd` with `tag`, or 0 when there is none.
uint32_t FindEntry(const TiffBytes& tiff, const Ifd& ifd, uint16_t tag) {
  for (uint32_t i = 0; i < ifd.count; ++i) {
    uint32_t entry = ifd.offset + 2 + i * kEntryBytes;
    uint16_t entryTag = 0;
    if (tiff.Read16(entry, &entryTag) && entryTag == tag) return entry;
  }
  return 0;
}

// A one-value SHORT or LONG entry given a new value, in the entry itself.
bool SetNumber(TiffBytes* tiff, uint32_t entry, uint32_t value) {
  uint16_t type = 0;
  uint32_t count = 0;
  if (!tiff->Read16(entry + 2, &type) || !tiff->Read32(entry + 4, &count) || count != 1) return false;
  if (type == kShort && value <= 0xFFFF) {
    tiff->Write32(entry + 8, 0);
    tiff->Write16(entry + 8, static_cast<uint16_t>(value));
    return true;
  }
  if (type == kShort || type == kLong) {
    tiff->Write16(entry + 2, kLong);
    tiff->Write32(entry + 8, value);
    return true;
  }
  return false;
}

bool Fix(TiffBytes* tiff, uint32_t width, uint32_t height) {
  uint32_t first = 0;
  Ifd ifd0;
  if (!tiff->ReadHeader(&first) || !ReadIfd(*tiff, first, &ifd0)) return false;

  // The Exif IFD is read before anything is written, so a broken one changes nothing.
  Ifd exif = {};
  bool hasExif = false;
  if (uint32_t pointer = FindEntry(*tiff, ifd0, kExifIfd)) {
    uint32_t exifOffset = 0;
    if (!tiff->Read32(pointer + 8, &exifOffset) || !ReadIfd(*tiff, exifOffset, &exif)) return false;
    hasExif = true;
  }

  if (uint32_t orientation = FindEntry(*tiff, ifd0, kOrientation)) {
    if (!SetNumber(tiff, orientation, 1)) return false;
  }
  tiff->Write32(ifd0.nextLinkOffset, 0);
  if (hasExif) {
    if (uint32_t x = FindEntry(*tiff, exif, kPixelXDimension)) SetNumber(tiff, x, width);
    if (uint32_t y = FindEntry(*tiff, exif, kPixelYDimension)) SetNumber(tiff, y, height);
  }
  return true;
}

}  // namespace

bool FixExifForTurnedPixels(std::string* exif, uint32_t width, uint32_t height) {
  std::string fixed = *exif;
  TiffBytes tiff(&fixed);
  if (!Fix(&tiff, width, height)) return false;
  exif->swap(fixed);
  return true;
}
