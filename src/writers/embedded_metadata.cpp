#include "writers/embedded_metadata.h"

#include "writers/colour_convert.h"
#include "writers/exif_turn.h"

namespace {

uint32_t BigEndian32(const std::string& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

uint32_t Signature(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 | static_cast<uint8_t>(text[1]) << 16 |
         static_cast<uint8_t>(text[2]) << 8 | static_cast<uint8_t>(text[3]);
}

bool Keyword(const std::string& text) {
  if (text.empty() || text.size() > 79 || text.front() == ' ' || text.back() == ' ') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    bool printable = (c >= 32 && c <= 126) || c >= 161;
    if (!printable || (c == ' ' && text[i + 1] == ' ')) return false;
  }
  return true;
}

// The text of a version 2 'desc' tag (textDescriptionType): its ASCII part.
std::string TextDescription(const std::string& icc, uint32_t offset, uint32_t size) {
  if (size < 12 || BigEndian32(icc, offset) != Signature("desc")) return std::string();
  uint32_t count = BigEndian32(icc, offset + 8);
  if (count == 0 || count > size - 12) return std::string();
  std::string text = icc.substr(offset + 12, count);
  size_t end = text.find('\0');
  return end == std::string::npos ? text : text.substr(0, end);
}

// The first record of a version 4 'desc' tag (multiLocalizedUnicodeType),
// when every character of it is Latin-1.
std::string LocalizedDescription(const std::string& icc, uint32_t offset, uint32_t size) {
  if (size < 16 || BigEndian32(icc, offset) != Signature("mluc")) return std::string();
  uint32_t records = BigEndian32(icc, offset + 8);
  uint32_t recordSize = BigEndian32(icc, offset + 12);
  if (records == 0 || recordSize < 12 || (size - 16) / recordSize < records) return std::string();
  uint32_t record = offset + 16;
  uint32_t length = BigEndian32(icc, record + 4);
  uint32_t start = BigEndian32(icc, record + 8);
  if (start > size || length > size - start || length % 2 != 0) return std::string();
  std::string text;
  for (uint32_t i = 0; i < length; i += 2) {
    uint32_t unit = static_cast<uint8_t>(icc[offset + start + i]) << 8 | static_cast<uint8_t>(icc[offset + start + i + 1]);
    if (unit > 0xFF) return std::string();
    if (unit == 0) break;
    text += static_cast<char>(unit);
  }
  return text;
}

}  // namespace

EmbeddedMetadata::EmbeddedMetadata(const PictureMetadata* metadata, uint32_t width, uint32_t height) {
  if (!metadata || metadata->Empty()) return;
  icc_ = ProfileToEmbed(*metadata, &madeIcc_);
  if (!metadata->exif.empty()) {
    if (!metadata->pixelsTurned) {
      exif_ = &metadata->exif;
    } else {
      // An EXIF block whose orientation cannot be fixed is left out, so that no viewer
      // turns the upright pixels again.
      turnedExif_ = metadata->exif;
      if (FixExifForTurnedPixels(&turnedExif_, width, height)) exif_ = &turnedExif_;
    }
  }
  if (!metadata->xmp.empty()) xmp_ = &metadata->xmp;
  if (!metadata->iptc.empty()) iptc_ = &metadata->iptc;
}

bool EmbeddedMetadata::IccIsRgb() const { return icc_ && BigEndian32(*icc_, 16) == Signature("RGB "); }

bool EmbeddedMetadata::IccIsGrey() const { return icc_ && BigEndian32(*icc_, 16) == Signature("GRAY"); }

std::string EmbeddedMetadata::IccName() const {
  if (!icc_) return std::string();
  const std::string& icc = *icc_;
  uint32_t tags = BigEndian32(icc, 128);
  if (icc.size() < 132 || tags > (icc.size() - 132) / 12) return std::string();
  for (uint32_t i = 0; i < tags; ++i) {
    size_t entry = 132 + static_cast<size_t>(i) * 12;
    if (BigEndian32(icc, entry) != Signature("desc")) continue;
    uint32_t offset = BigEndian32(icc, entry + 4);
    uint32_t size = BigEndian32(icc, entry + 8);
    if (offset > icc.size() || size > icc.size() - offset) return std::string();
    std::string name = TextDescription(icc, offset, size);
    if (name.empty()) name = LocalizedDescription(icc, offset, size);
    return Keyword(name) ? name : std::string();
  }
  return std::string();
}
