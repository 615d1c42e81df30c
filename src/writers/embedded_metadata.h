// What a writer puts into its file from the picture's metadata, prepared once: the colour
// profile (the picture's own, or one made from its colour codes) and the EXIF block
// (fixed when the pixels were turned upright). Each is null when there is none to embed.
#pragma once

#include <cstdint>
#include <string>

#include "common/picture_metadata.h"

class EmbeddedMetadata {
 public:
  // `metadata` may be null. `width` and `height` are the written picture's size.
  EmbeddedMetadata(const PictureMetadata* metadata, uint32_t width, uint32_t height);
  EmbeddedMetadata(const EmbeddedMetadata&) = delete;
  EmbeddedMetadata& operator=(const EmbeddedMetadata&) = delete;

  const std::string* Icc() const { return icc_; }
  const std::string* Exif() const { return exif_; }
  const std::string* Xmp() const { return xmp_; }
  const std::string* Iptc() const { return iptc_; }
  bool Empty() const { return !icc_ && !exif_ && !xmp_ && !iptc_; }

  // The profile's colour space signature from its header ('RGB ', 'GRAY'...), so that a
  // writer embeds it only where it fits the pixels written.
  bool IccIsRgb() const;
  bool IccIsGrey() const;

  // The profile's name from its description tag when that is plain Latin-1 text of 1 to
  // 79 characters with no leading, trailing or doubled spaces (a PNG keyword); else empty.
  std::string IccName() const;

 private:
  std::string madeIcc_;
  std::string turnedExif_;
  const std::string* icc_ = nullptr;
  const std::string* exif_ = nullptr;
  const std::string* xmp_ = nullptr;
  const std::string* iptc_ = nullptr;
};
