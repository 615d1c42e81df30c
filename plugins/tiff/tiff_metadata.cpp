#include "tiff_metadata.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "tiff_decoder.h"
#include "tiff_file.h"
#include "turn.h"

namespace iftiff {

namespace {

namespace mb = metadata_block;

const uint16_t kMakeTag = 271;
const uint16_t kModelTag = 272;
const uint16_t kDateTimeTag = 306;
const uint16_t kExifIfdTag = 34665;
const uint16_t kGpsIfdTag = 34853;
const uint16_t kInteropIfdTag = 40965;

const uint16_t kAscii = 2;
const uint16_t kLong = 4;

// At most this many entries are copied from one IFD.
const size_t kMaxFields = 256;

// One entry of an IFD as it will be written: its value's bytes are the file's, turned to
// little-endian `unit` bytes at a time as they are written.
struct Field {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  const uint8_t* value;
  uint32_t bytes;
  uint8_t unit;       // bytes per number: 1, 2, 4 or 8 (a rational is two of 4)
  bool littleSource;  // the value is already little-endian
};

// The size of one number of a TIFF field type that an EXIF block (classic TIFF) can hold;
// 0 for the others (BigTIFF's 8-byte integers, IFD pointers, unknown types).
uint8_t UnitOf(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7:  // BYTE, ASCII, SBYTE, UNDEFINED
      return 1;
    case 3: case 8:  // SHORT, SSHORT
      return 2;
    case 4: case 9: case 11:  // LONG, SLONG, FLOAT
      return 4;
    case 5: case 10:  // RATIONAL, SRATIONAL: two LONGs each
      return 4;
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

uint32_t BytesPerValue(uint16_t type) { return type == 5 || type == 10 ? 8 : UnitOf(type); }

// The file's own structure, for walking its sub-IFDs.
struct SourceFile {
  const uint8_t* data;
  size_t size;
  bool little;
  bool big;  // BigTIFF: 8-byte counts and offsets, 20-byte entries

  uint64_t Number(uint64_t at, unsigned bytes) const {
    if (bytes == 2) return spi::Tiff16(data + at, little);
    if (bytes == 4) return spi::Tiff32(data + at, little);
    uint64_t high = spi::Tiff32(data + at + (little ? 4 : 0), little);
    uint64_t low = spi::Tiff32(data + at + (little ? 0 : 4), little);
    return (high << 32) | low;
  }
};

// Copies the entries of the IFD at `offset` that can stand in an EXIF block; none when its
// table does not lie inside the file. Returns the number of fields.
size_t ReadIfd(const SourceFile& file, uint64_t offset, Field* fields) {
  unsigned countBytes = file.big ? 8 : 2, entryBytes = file.big ? 20 : 12, valueBytes = file.big ? 8 : 4;
  if (offset < 8 || offset > file.size || file.size - offset < countBytes) return 0;
  uint64_t entries = file.Number(offset, countBytes);
  uint64_t table = offset + countBytes;
  if (entries > (file.size - table) / entryBytes) return 0;
  size_t found = 0;
  for (uint64_t i = 0; i < entries && found < kMaxFields; ++i) {
    uint64_t entry = table + i * entryBytes;
    uint16_t tag = static_cast<uint16_t>(file.Number(entry, 2));
    uint16_t type = static_cast<uint16_t>(file.Number(entry + 2, 2));
    uint64_t count = file.Number(entry + 4, file.big ? 8 : 4);
    uint8_t unit = UnitOf(type);
    if (unit == 0 || count == 0 || tag == kInteropIfdTag || tag == kExifIfdTag || tag == kGpsIfdTag) continue;
    if (count > mb::kMaxExifBytes / BytesPerValue(type)) continue;
    uint64_t bytes = count * BytesPerValue(type);
    uint64_t valueAt = entry + 4 + (file.big ? 8 : 4);
    if (bytes > valueBytes) {
      valueAt = file.Number(valueAt, valueBytes);
      if (valueAt > file.size || bytes > file.size - valueAt) continue;
    }
    fields[found++] = Field{tag, type, static_cast<uint32_t>(count), file.data + valueAt,
                            static_cast<uint32_t>(bytes), unit, file.little};
  }
  // IFD entries go in ascending tag order, each tag once.
  std::stable_sort(fields, fields + found, [](const Field& a, const Field& b) { return a.tag < b.tag; });
  size_t kept = 0;
  for (size_t i = 0; i < found; ++i) {
    if (kept == 0 || fields[kept - 1].tag != fields[i].tag) fields[kept++] = fields[i];
  }
  return kept;
}

uint32_t Padded(uint32_t bytes) { return bytes + (bytes & 1); }

// The bytes an IFD takes: its count, entries and next-IFD offset, then the values that do
// not fit into their entries, each at an even offset.
uint64_t IfdBytes(const Field* fields, size_t count) {
  uint64_t bytes = 2 + 12 * uint64_t{count} + 4;
  for (size_t i = 0; i < count; ++i) {
    if (fields[i].bytes > 4) bytes += Padded(fields[i].bytes);
  }
  return bytes;
}

void PutLe16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* out, uint32_t value) {
  PutLe16(out, value);
  PutLe16(out + 2, value >> 16);
}

void PutValue(const Field& field, uint8_t* out) {
  if (field.littleSource || field.unit == 1) {
    std::memcpy(out, field.value, field.bytes);
    return;
  }
  for (uint32_t at = 0; at < field.bytes; at += field.unit) {
    for (uint8_t b = 0; b < field.unit; ++b) out[at + b] = field.value[at + field.unit - 1 - b];
  }
}

// Writes the IFD at `at` of `out` (zero-filled, IfdBytes large from `at`).
void WriteIfd(const Field* fields, size_t count, uint32_t at, uint8_t* out) {
  PutLe16(out + at, static_cast<uint32_t>(count));
  uint32_t data = at + 2 + 12 * static_cast<uint32_t>(count) + 4;
  for (size_t i = 0; i < count; ++i) {
    const Field& field = fields[i];
    uint8_t* entry = out + at + 2 + 12 * i;
    PutLe16(entry, field.tag);
    PutLe16(entry + 2, field.type);
    PutLe32(entry + 4, field.count);
    if (field.bytes <= 4) {
      PutValue(field, entry + 8);
    } else {
      PutLe32(entry + 8, data);
      PutValue(field, out + data);
      data += Padded(field.bytes);
    }
  }
}

// An ASCII field from libtiff's copy of a text tag.
bool TextField(TIFF* tif, uint16_t tag, Field* field) {
  const char* text = nullptr;
  if (!TIFFGetField(tif, tag, &text) || !text) return false;
  size_t length = std::strlen(text);
  if (length == 0 || length >= mb::kMaxExifBytes) return false;
  *field = Field{tag, kAscii, static_cast<uint32_t>(length + 1), reinterpret_cast<const uint8_t*>(text),
                 static_cast<uint32_t>(length + 1), 1, true};
  return true;
}

uint64_t SubIfdOffset(TIFF* tif, uint16_t tag) {
  uint64_t offset = 0;
  return TIFFGetField(tif, tag, &offset) ? offset : 0;
}

void BuildExif(TIFF* tif, const SourceFile& file, spi::ByteBlock* exif) {
  Field exifFields[kMaxFields];
  Field gpsFields[kMaxFields];
  size_t exifCount = ReadIfd(file, SubIfdOffset(tif, kExifIfdTag), exifFields);
  size_t gpsCount = ReadIfd(file, SubIfdOffset(tif, kGpsIfdTag), gpsFields);

  Field ifd0[5];
  size_t count = 0;
  count += TextField(tif, kMakeTag, &ifd0[count]);
  count += TextField(tif, kModelTag, &ifd0[count]);
  count += TextField(tif, kDateTimeTag, &ifd0[count]);
  if (count == 0 && exifCount == 0 && gpsCount == 0) return;
  // The pointers' values are filled in once the places are known.
  uint8_t exifPointer[4] = {}, gpsPointer[4] = {};
  Field* exifEntry = exifCount ? &ifd0[count++] : nullptr;
  Field* gpsEntry = gpsCount ? &ifd0[count++] : nullptr;
  if (exifEntry) *exifEntry = Field{kExifIfdTag, kLong, 1, exifPointer, 4, 4, true};
  if (gpsEntry) *gpsEntry = Field{kGpsIfdTag, kLong, 1, gpsPointer, 4, 4, true};

  uint64_t exifAt = 8 + IfdBytes(ifd0, count);
  uint64_t gpsAt = exifAt + (exifCount ? IfdBytes(exifFields, exifCount) : 0);
  uint64_t total = gpsAt + (gpsCount ? IfdBytes(gpsFields, gpsCount) : 0);
  if (total > mb::kMaxExifBytes || !exif->Resize(static_cast<size_t>(total), mb::kMaxExifBytes)) return;
  PutLe32(exifPointer, static_cast<uint32_t>(exifAt));
  PutLe32(gpsPointer, static_cast<uint32_t>(gpsAt));
  uint8_t* out = exif->Data();
  std::memset(out, 0, static_cast<size_t>(total));
  std::memcpy(out, "II*\0", 4);
  PutLe32(out + 4, 8);
  WriteIfd(ifd0, count, 8, out);
  if (exifCount) WriteIfd(exifFields, exifCount, static_cast<uint32_t>(exifAt), out);
  if (gpsCount) WriteIfd(gpsFields, gpsCount, static_cast<uint32_t>(gpsAt), out);
}

// A tag that libtiff hands back as a count and a pointer (the ICC profile, XMP).
void CopyBlob(TIFF* tif, uint32_t tag, size_t cap, spi::ByteBlock* block) {
  uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tif, tag, &count, &data) && data && count > 0)
    block->Assign(static_cast<const uint8_t*>(data), count, cap);
}

}  // namespace

void ReadTiffMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  if (!IsTiffHead(spi::Head{data, size}) || size < 8) return;
  TiffInMemory tif(data, size);
  if (!tif.Get()) return;
  CopyBlob(tif.Get(), TIFFTAG_ICCPROFILE, mb::kMaxIccBytes, &blocks->icc);
  CopyBlob(tif.Get(), TIFFTAG_XMLPACKET, mb::kMaxXmpBytes, &blocks->xmp);
  SourceFile file = {data, size, data[0] == 'I', data[2] == 43 || data[3] == 43};
  BuildExif(tif.Get(), file, &blocks->exif);
  blocks->pixelsTurned = !spi::IsStored(spi::TurnFor(AppliedOrientation(tif.Get())));
}

}  // namespace iftiff
