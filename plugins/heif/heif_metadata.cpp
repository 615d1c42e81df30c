#include "heif_metadata.h"

#include <cstring>

#include "byte_order.h"
#include "heif_decoder.h"
#include "heif_objects.h"

namespace heif {

namespace {

namespace mb = metadata_block;

// A HEIF Exif block's leading offset may point this far past its own end at most.
const size_t kExifOffsetRoom = 1u << 16;

struct Box {
  char type[4];
  const uint8_t* body;
  uint64_t size;
};

// The box at `*at` of data[0, end); false at the end or for a box that does not fit.
bool NextBox(const uint8_t* data, uint64_t end, uint64_t* at, Box* box) {
  if (*at > end || end - *at < 8) return false;
  const uint8_t* p = data + *at;
  uint64_t size = spi::Be32(p);
  uint64_t header = 8;
  if (size == 1) {
    if (end - *at < 16) return false;
    size = (uint64_t{spi::Be32(p + 8)} << 32) | spi::Be32(p + 12);
    header = 16;
  } else if (size == 0) {
    size = end - *at;
  }
  if (size < header || size > end - *at) return false;
  std::memcpy(box->type, p + 4, 4);
  box->body = p + header;
  box->size = size - header;
  *at += size;
  return true;
}

bool IsType(const Box& box, const char* type) { return std::memcmp(box.type, type, 4) == 0; }

// The first child of `parent` (after `skip` bytes of its own) of `type`.
bool FindChild(const Box& parent, uint64_t skip, const char* type, Box* child) {
  uint64_t at = skip;
  while (NextBox(parent.body, parent.size, &at, child)) {
    if (IsType(*child, type)) return true;
  }
  return false;
}

// Which property indices (from 1) an ipma box associates with `item`.
void MarkAssociations(const Box& ipma, uint32_t item, uint8_t (&marked)[4096]) {
  if (ipma.size < 8) return;
  const uint8_t* p = ipma.body;
  uint8_t version = p[0];
  bool wideIndices = (p[3] & 1) != 0;
  uint64_t entries = spi::Be32(p + 4);
  uint64_t at = 8;
  for (uint64_t e = 0; e < entries; ++e) {
    unsigned idBytes = version < 1 ? 2 : 4;
    if (ipma.size - at < idBytes + 1u) return;
    uint32_t id = idBytes == 2 ? spi::Be16(p + at) : spi::Be32(p + at);
    unsigned count = p[at + idBytes];
    at += idBytes + 1;
    unsigned indexBytes = wideIndices ? 2 : 1;
    if ((ipma.size - at) / indexBytes < count) return;
    for (unsigned i = 0; i < count; ++i, at += indexBytes) {
      unsigned index = wideIndices ? spi::Be16(p + at) & 0x7FFF : p[at] & 0x7F;
      if (id == item) marked[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    }
  }
}

void ReadExif(const heif_image_handle* handle, heif_item_id id, spi::ByteBlock* exif) {
  size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > mb::kMaxExifBytes + kExifOffsetRoom) return;
  spi::ByteBlock raw;
  if (!raw.Resize(size, size)) return;
  if (heif_image_handle_get_metadata(handle, id, raw.Data()).code != heif_error_Ok) return;
  uint64_t start = 4 + uint64_t{spi::Be32(raw.Data())};
  if (start >= size) return;
  const uint8_t* tiff = raw.Data() + start;
  size_t bytes = size - static_cast<size_t>(start);
  // Some writers count the offset to a JPEG-style "Exif\0\0" in front of the header.
  if (bytes >= 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0) {
    tiff += 6;
    bytes -= 6;
  }
  if (spi::StartsWithTiffHeader(tiff, bytes)) exif->Assign(tiff, bytes, mb::kMaxExifBytes);
}

void ReadXmp(const heif_image_handle* handle, heif_item_id id, spi::ByteBlock* xmp) {
  size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size == 0 || size > mb::kMaxXmpBytes) return;
  if (!xmp->Resize(size, mb::kMaxXmpBytes)) return;
  if (heif_image_handle_get_metadata(handle, id, xmp->Data()).code != heif_error_Ok) xmp->Clear();
}

void ReadColour(const heif_image_handle* handle, spi::MetadataBlocks* blocks) {
  size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (iccSize > 0 && iccSize <= mb::kMaxIccBytes && blocks->icc.Resize(iccSize, mb::kMaxIccBytes) &&
      heif_image_handle_get_raw_color_profile(handle, blocks->icc.Data()).code != heif_error_Ok)
    blocks->icc.Clear();
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
    blocks->colour.present = true;
    blocks->colour.primaries = static_cast<uint16_t>(nclx->color_primaries);
    blocks->colour.transfer = static_cast<uint16_t>(nclx->transfer_characteristics);
    blocks->colour.matrix = static_cast<uint16_t>(nclx->matrix_coefficients);
    blocks->colour.fullRange = nclx->full_range_flag != 0;
  }
  if (nclx) heif_nclx_color_profile_free(nclx);
}

}  // namespace

bool PrimaryItemTurned(const uint8_t* data, size_t size) {
  Box meta;
  uint64_t at = 0;
  bool found = false;
  while (NextBox(data, size, &at, &meta)) {
    if (IsType(meta, "meta")) {
      found = true;
      break;
    }
  }
  // meta, pitm and ipma are full boxes: a version and flags come first.
  Box pitm, iprp, ipco, ipma;
  if (!found || meta.size < 4 || !FindChild(meta, 4, "pitm", &pitm) || pitm.size < 6) return false;
  uint32_t primary = pitm.body[0] == 0 ? spi::Be16(pitm.body + 4) : (pitm.size >= 8 ? spi::Be32(pitm.body + 4) : 0);
  if (!FindChild(meta, 4, "iprp", &iprp) || !FindChild(iprp, 0, "ipco", &ipco)) return false;
  uint8_t marked[4096] = {};
  uint64_t child = 0;
  while (NextBox(iprp.body, iprp.size, &child, &ipma)) {
    if (IsType(ipma, "ipma")) MarkAssociations(ipma, primary, marked);
  }
  Box property;
  uint64_t next = 0;
  for (unsigned index = 1; index < 32768 && NextBox(ipco.body, ipco.size, &next, &property); ++index) {
    if (!(marked[index / 8] & (1u << (index % 8)))) continue;
    if (IsType(property, "imir")) return true;
    if (IsType(property, "irot") && property.size >= 1 && (property.body[0] & 3) != 0) return true;
  }
  return false;
}

void ReadHeifMetadata(const uint8_t* data, size_t size, spi::MetadataBlocks* blocks) {
  if (!IsHeifHead(spi::Head{data, size})) return;
  Library library;
  if (!library.Ready()) return;
  Context context;
  if (!context.Get()) return;
  if (heif_context_read_from_memory_without_copy(context.Get(), data, size, nullptr).code != heif_error_Ok) return;
  Handle handle;
  if (heif_context_get_primary_image_handle(context.Get(), handle.Out()).code != heif_error_Ok) return;

  const int kMostBlocks = 32;
  heif_item_id ids[kMostBlocks];
  int count = heif_image_handle_get_list_of_metadata_block_IDs(handle.Get(), nullptr, ids, kMostBlocks);
  for (int i = 0; i < count; ++i) {
    const char* type = heif_image_handle_get_metadata_type(handle.Get(), ids[i]);
    const char* content = heif_image_handle_get_metadata_content_type(handle.Get(), ids[i]);
    if (!type) continue;
    if (blocks->exif.Empty() && std::strcmp(type, "Exif") == 0) {
      ReadExif(handle.Get(), ids[i], &blocks->exif);
    } else if (blocks->xmp.Empty() && std::strcmp(type, "mime") == 0 && content &&
               std::strcmp(content, "application/rdf+xml") == 0) {
      ReadXmp(handle.Get(), ids[i], &blocks->xmp);
    }
  }
  ReadColour(handle.Get(), blocks);
  blocks->pixelsTurned = PrimaryItemTurned(data, size);
}

}  // namespace heif
