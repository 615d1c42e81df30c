#include "heif_layout.h"

#include <cstdlib>
#include <cstring>

namespace heif {

namespace {

// A window of the file, read from the front; every read checks that it stays inside.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  size_t Left() const { return size_ - at_; }

  bool Skip(size_t count) {
    if (count > Left()) return fail();
    at_ += count;
    return true;
  }
  bool Number(size_t bytes, uint64_t* value) {
    if (bytes > 8 || bytes > Left()) return fail();
    uint64_t read = 0;
    for (size_t i = 0; i < bytes; ++i) read = (read << 8) | data_[at_ + i];
    at_ += bytes;
    *value = read;
    return true;
  }
  bool U8(uint32_t* value) { return Small(1, value); }
  bool U16(uint32_t* value) { return Small(2, value); }
  bool U32(uint32_t* value) { return Small(4, value); }
  // The next box: its type and its payload (the rest of the window for a size of 0).
  bool Box(uint32_t* type, Bytes* payload) {
    uint32_t size32 = 0;
    if (!U32(&size32) || !U32(type)) return false;
    uint64_t size = size32;
    size_t header = 8;
    if (size32 == 1) {
      if (!Number(8, &size)) return false;
      header = 16;
    } else if (size32 == 0) {
      size = header + Left();
    }
    if (size < header || size - header > Left()) return fail();
    *payload = Bytes(data_ + at_, static_cast<size_t>(size - header));
    at_ += static_cast<size_t>(size - header);
    return true;
  }
  // A full box's version (its flags in `flags` when given).
  bool Version(uint32_t* version, uint32_t* flags = nullptr) {
    uint32_t both = 0;
    if (!U32(&both)) return false;
    *version = both >> 24;
    if (flags) *flags = both & 0xFFFFFF;
    return true;
  }
  // An item ID of 16 bits, or of 32 when `wide`.
  bool Id(bool wide, uint32_t* id) { return wide ? U32(id) : U16(id); }

 private:
  bool Small(size_t bytes, uint32_t* value) {
    uint64_t read = 0;
    if (!Number(bytes, &read)) return false;
    *value = static_cast<uint32_t>(read);
    return true;
  }
  bool fail() {
    at_ = size_;
    return false;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

constexpr uint32_t Type(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

// The child box of `type` in a window of boxes; false when there is none or they break.
bool FindBox(Bytes boxes, uint32_t wanted, Bytes* found) {
  while (!boxes.Empty()) {
    uint32_t type = 0;
    Bytes payload;
    if (!boxes.Box(&type, &payload)) return false;
    if (type == wanted) {
      *found = payload;
      return true;
    }
  }
  return false;
}

bool PrimaryId(Bytes pitm, uint32_t* id) {
  uint32_t version = 0;
  return pitm.Version(&version) && pitm.Id(version != 0, id);
}

// The item type of `id` in the iinf box (infe boxes of version 2 and 3 carry one).
bool ItemType(Bytes iinf, uint32_t id, uint32_t* type) {
  uint32_t version = 0, count = 0;
  if (!iinf.Version(&version) || !iinf.Id(version != 0, &count)) return false;
  while (!iinf.Empty()) {
    uint32_t boxType = 0;
    Bytes infe;
    if (!iinf.Box(&boxType, &infe)) return false;
    if (boxType != Type("infe")) continue;
    uint32_t infeVersion = 0, itemId = 0, protection = 0, itemType = 0;
    if (!infe.Version(&infeVersion)) return false;
    if (infeVersion < 2) continue;
    if (!infe.Id(infeVersion == 3, &itemId) || !infe.U16(&protection) || !infe.U32(&itemType)) return false;
    if (itemId == id) {
      *type = itemType;
      return true;
    }
  }
  return false;
}

// The first bytes of item `id`'s data (at most kGridHeaderBytes), from the file or the idat
// box, as its iloc entry places them.
constexpr size_t kGridHeaderBytes = 12;

struct ItemHeadBytes {
  uint8_t bytes[kGridHeaderBytes];
  size_t size = 0;
};

bool ItemHead(Bytes iloc, Bytes idat, const uint8_t* file, size_t fileSize, uint32_t id, ItemHeadBytes* head) {
  uint32_t version = 0, sizes = 0, more = 0, count = 0;
  if (!iloc.Version(&version) || version > 2 || !iloc.U8(&sizes) || !iloc.U8(&more)) return false;
  size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  size_t indexSize = version >= 1 ? (more & 15) : 0;
  if (!iloc.Id(version == 2, &count)) return false;
  for (uint32_t item = 0; item < count; ++item) {
    uint32_t itemId = 0, method = 0, reference = 0, extents = 0;
    uint64_t base = 0;
    if (!iloc.Id(version == 2, &itemId)) return false;
    if (version >= 1) {
      if (!iloc.U16(&method)) return false;
      method &= 15;
    }
    if (!iloc.U16(&reference) || !iloc.Number(baseSize, &base) || !iloc.U16(&extents)) return false;
    for (uint32_t e = 0; e < extents; ++e) {
      uint64_t index = 0, offset = 0, length = 0;
      if (!iloc.Number(indexSize, &index) || !iloc.Number(offsetSize, &offset) ||
          !iloc.Number(lengthSize, &length))
        return false;
      if (itemId != id || head->size >= kGridHeaderBytes) continue;
      if (reference != 0 || method > 1) return false;  // data in another file or item
      Bytes source = method == 0 ? Bytes(file, fileSize) : idat;
      if (base > UINT64_MAX - offset || base + offset > source.Left() || !source.Skip(size_t(base + offset)))
        return false;
      uint64_t take = length == 0 ? source.Left() : length;  // 0: to the end
      if (take > source.Left()) return false;
      for (uint64_t i = 0; i < take && head->size < kGridHeaderBytes; ++i) {
        uint32_t byte = 0;
        source.U8(&byte);
        head->bytes[head->size++] = static_cast<uint8_t>(byte);
      }
    }
    if (itemId == id) return true;
  }
  return false;
}

// A block of `count` plain values from malloc, freed on every way out (no exceptions in a
// plug-in, so no standard containers either).
template <typename T>
class Block {
 public:
  explicit Block(size_t count) : values_(count ? static_cast<T*>(std::calloc(count, sizeof(T))) : nullptr) {}
  ~Block() { std::free(values_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  T* Get() const { return values_; }

 private:
  T* values_;
};

// The reference of `kind` from item `from`: how many items it names and the window of
// their IDs. False when the iref box breaks; a count of 0 when there is none.
bool References(Bytes iref, uint32_t from, uint32_t kind, uint32_t* count, Bytes* ids, bool* wide) {
  uint32_t version = 0;
  *count = 0;
  if (!iref.Version(&version)) return false;
  *wide = version != 0;
  while (!iref.Empty()) {
    uint32_t type = 0, source = 0, listed = 0;
    Bytes entry;
    if (!iref.Box(&type, &entry) || !entry.Id(*wide, &source) || !entry.U16(&listed)) return false;
    if (type != kind || source != from) continue;
    if (entry.Left() < uint64_t{listed} * (*wide ? 4 : 2)) return false;
    *count = listed;
    *ids = entry;
    return true;
  }
  return true;
}

struct TileSlot {
  uint32_t id;
  uint32_t slot;
};

int CompareSlots(const void* a, const void* b) {
  uint32_t x = static_cast<const TileSlot*>(a)->id, y = static_cast<const TileSlot*>(b)->id;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Whether every tile has an ispe (through ipma and ipco) and all have one size, which goes
// to `size`.
bool TilesOfOneSize(Bytes iprp, uint32_t count, Bytes ids, bool wideIds, TileSize* size) {
  Bytes ipco, ipma;
  if (!FindBox(iprp, Type("ipco"), &ipco) || !FindBox(iprp, Type("ipma"), &ipma)) return false;
  size_t propertyCount = 0;
  for (Bytes walk = ipco; !walk.Empty(); ++propertyCount) {
    uint32_t type = 0;
    Bytes property;
    if (!walk.Box(&type, &property)) return false;
  }
  // Every property's ispe size, by its number (from 1).
  Block<TileSize> properties(propertyCount);
  Block<TileSlot> slots(count);
  Block<TileSize> sizes(count);
  if ((propertyCount && !properties.Get()) || !slots.Get() || !sizes.Get()) return false;
  for (size_t i = 0; i < propertyCount; ++i) {
    uint32_t type = 0, version = 0;
    Bytes property;
    ipco.Box(&type, &property);
    TileSize& ispe = properties.Get()[i];
    if (type == Type("ispe") && (!property.Version(&version) || !property.U32(&ispe.width) ||
                                 !property.U32(&ispe.height)))
      return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ids.Id(wideIds, &slots.Get()[i].id);
    slots.Get()[i].slot = i;
  }
  std::qsort(slots.Get(), count, sizeof(TileSlot), CompareSlots);
  uint32_t version = 0, flags = 0, entries = 0;
  if (!ipma.Version(&version, &flags) || !ipma.U32(&entries)) return false;
  for (uint32_t e = 0; e < entries; ++e) {
    uint32_t id = 0, associations = 0;
    if (!ipma.Id(version >= 1, &id) || !ipma.U8(&associations)) return false;
    TileSlot key = {id, 0};
    auto* found = static_cast<TileSlot*>(std::bsearch(&key, slots.Get(), count, sizeof(TileSlot), CompareSlots));
    for (uint32_t a = 0; a < associations; ++a) {
      uint32_t association = 0;
      if (!((flags & 1) ? ipma.U16(&association) : ipma.U8(&association))) return false;
      uint32_t index = association & ((flags & 1) ? 0x7FFF : 0x7F);
      if (!found || index == 0 || index > propertyCount || properties.Get()[index - 1].width == 0) continue;
      // One item may be several tiles: every slot of its ID.
      for (TileSlot* first = found; first > slots.Get() && first[-1].id == id;) found = --first;
      for (TileSlot* slot = found; slot < slots.Get() + count && slot->id == id; ++slot)
        sizes.Get()[slot->slot] = properties.Get()[index - 1];
    }
  }
  *size = sizes.Get()[0];
  for (uint32_t i = 0; i < count; ++i) {
    const TileSize& other = sizes.Get()[i];
    if (other.width == 0 || other.width != size->width || other.height != size->height) return false;
  }
  return true;
}

}  // namespace

bool ReadPrimaryLayout(const uint8_t* data, size_t size, PrimaryLayout* layout) {
  *layout = PrimaryLayout();
  Bytes meta, pitm, iinf;
  uint32_t version = 0, primary = 0, type = 0;
  if (!FindBox(Bytes(data, size), Type("meta"), &meta) || !meta.Version(&version)) return false;
  if (!FindBox(meta, Type("pitm"), &pitm) || !PrimaryId(pitm, &primary)) return false;
  if (!FindBox(meta, Type("iinf"), &iinf) || !ItemType(iinf, primary, &type)) return false;
  if (type != Type("grid")) return true;
  layout->grid = true;

  Bytes iloc, idat, iref, iprp;
  if (!FindBox(meta, Type("iloc"), &iloc)) return false;
  FindBox(meta, Type("idat"), &idat);  // only items stored in it need one
  ItemHeadBytes header;
  if (!ItemHead(iloc, idat, data, size, primary, &header) || header.size < 8) return false;
  bool wide = (header.bytes[1] & 1) != 0;
  if (wide && header.size < 12) return false;
  Bytes grid(header.bytes + 2, header.size - 2);
  uint32_t rows = 0, columns = 0;
  grid.U8(&rows);
  grid.U8(&columns);
  layout->rows = rows + 1;
  layout->columns = columns + 1;
  if (wide) {
    grid.U32(&layout->width);
    grid.U32(&layout->height);
  } else {
    grid.U16(&layout->width);
    grid.U16(&layout->height);
  }

  uint32_t tiles = 0;
  Bytes ids;
  bool wideIds = false;
  if (!FindBox(meta, Type("iref"), &iref) || !References(iref, primary, Type("dimg"), &tiles, &ids, &wideIds))
    return false;
  layout->tileCount = tiles;
  if (tiles == 0) return true;
  if (!FindBox(meta, Type("iprp"), &iprp)) return false;
  layout->tilesAlike = TilesOfOneSize(iprp, tiles, ids, wideIds, &layout->tile);
  return true;
}

bool GridAgrees(const PrimaryLayout& layout, uint32_t declaredWidth, uint32_t declaredHeight, uint32_t slack) {
  if (!layout.grid) return true;
  // libheif's own encoder (1.15) declares a turned grid's size turned as well: the sides
  // swapped hold the same pixels.
  bool same = layout.width == declaredWidth && layout.height == declaredHeight;
  bool swapped = layout.width == declaredHeight && layout.height == declaredWidth;
  if ((!same && !swapped) || layout.width == 0 || layout.height == 0) return false;
  if (layout.tileCount != uint64_t{layout.rows} * layout.columns || !layout.tilesAlike) return false;
  const TileSize& tile = layout.tile;
  if (tile.width > uint64_t{layout.width} + slack || tile.height > uint64_t{layout.height} + slack) return false;
  uint64_t across = uint64_t{tile.width} * layout.columns, down = uint64_t{tile.height} * layout.rows;
  return across >= layout.width && down >= layout.height && across - tile.width < layout.width &&
         down - tile.height < layout.height;
}

}  // namespace heif
