// What a photo carries besides its pixels: its colour profile and the blocks that hold its
// date, camera and place. A plug-in with the GetPictureMetadata export hands them over
// (README, "Metadata from plug-ins"); the run checks them once where they enter the
// program (src/plugin/) and passes them along with the picture; the writers embed them as
// they are, and nothing between interprets them.
#pragma once

#include <cstdint>
#include <string>

// The block a plug-in's GetPictureMetadata hands back, as both sides of the wire read it.
namespace metadata_block {

const char kMagic[4] = {'P', 'M', 'E', 'T'};
const uint32_t kVersion = 1;
const uint32_t kHeaderBytes = 16;  // magic, version, flags, count
const uint32_t kEntryBytes = 12;   // kind, offset, bytes
const uint32_t kMaxEntries = 16;

// flags
const uint32_t kPixelsTurned = 1;  // the pixels were turned or mirrored as the file said

// Entry kinds.
enum Kind : uint32_t {
  kIcc = 1,
  kExif = 2,
  kXmp = 3,
  kIptc = 4,
  kNclx = 5,
};

// The most each kind may hold; a larger entry is dropped.
const uint32_t kMaxIccBytes = 4u << 20;
const uint32_t kMaxExifBytes = 1u << 20;
const uint32_t kMaxXmpBytes = 1u << 20;
const uint32_t kMaxIptcBytes = 1u << 20;
const uint32_t kNclxBytes = 8;

// The largest block a plug-in may hand back: every kind at its cap, and the table.
const uint32_t kMaxBlockBytes = kHeaderBytes + kMaxEntries * kEntryBytes + kMaxIccBytes + kMaxExifBytes +
                                kMaxXmpBytes + kMaxIptcBytes + kNclxBytes;

}  // namespace metadata_block

// A colour description by code points (ITU-T H.273), as a HEIF file's nclx box gives it.
struct ColourCodes {
  bool present = false;
  uint16_t primaries = 2;  // 2: unspecified
  uint16_t transfer = 2;
  uint16_t matrix = 2;
  bool fullRange = false;
};

struct PictureMetadata {
  std::string icc;   // a whole ICC profile
  std::string exif;  // a TIFF structure, from its byte-order mark (no "Exif\0\0")
  std::string xmp;   // the XMP packet as stored
  std::string iptc;  // a JPEG APP13 payload ("Photoshop 3.0\0" and its resources)
  ColourCodes colour;
  bool pixelsTurned = false;

  bool Empty() const { return icc.empty() && exif.empty() && xmp.empty() && iptc.empty() && !colour.present; }
};
