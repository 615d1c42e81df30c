#include "heif_layout.h"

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

// The first `wanted` bytes of item `id`'s data (fewer when it has fewer), from the file or
// the idat box, as its iloc entry places them.
bool ItemHead(Bytes iloc, Bytes idat, const uint8_t* file, size_t fileSize, uint32_t id, size_t wanted,
              std::vector<uint8_t>* head) {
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
      if (itemId != id || head->size() >= wanted) continue;
      if (reference != 0 || method > 1) return false;  // data in another file or item
      Bytes source = method == 0 ? Bytes(file, fileSize) : idat;
      if (base > UINT64_MAX - offset || !source.Skip(base + offset > SIZE_MAX ? SIZE_MAX : size_t(base + offset)))
        return false;
      uint64_t take = length == 0 ? source.Left() : length;  // 0: to the end
      if (take > source.Left()) return false;
      for (uint64_t i = 0; i < take && head->size() < wanted; ++i) {
        uint32_t byte = 0;
        source.U8(&byte);
        head->push_back(static_cast<uint8_t>(byte));
      }
    }
    if (itemId == id) return true;
  }
  return false;
}

// The items `from` references with a reference of `kind`, in order.
bool References(Bytes iref, uint32_t from, uint32_t kind, std::vector<uint32_t>* to) {
  uint32_t version = 0;
  if (!iref.Version(&version)) return false;
  while (!iref.Empty()) {
    uint32_t type = 0, source = 0, count = 0;
    Bytes entry;
    if (!iref.Box(&type, &entry) || !entry.Id(version != 0, &source) || !entry.U16(&count)) return false;
    if (type != kind || source != from) continue;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t target = 0;
      if (!entry.Id(version != 0, &target)) return false;
      to->push_back(target);
    }
  }
  return true;
}

// The ispe size of each item of `ids` (0 x 0 when it has none), through ipma and ipco.
bool IspeSizes(Bytes iprp, const std::vector<uint32_t>& ids, std::vector<TileSize>* sizes) {
  Bytes ipco, ipma;
  if (!FindBox(iprp, Type("ipco"), &ipco) || !FindBox(iprp, Type("ipma"), &ipma)) return false;
  // Every property's ispe size, by its number (from 1).
  std::vector<TileSize> properties;
  while (!ipco.Empty()) {
    uint32_t type = 0;
    Bytes property;
    if (!ipco.Box(&type, &property)) return false;
    TileSize size;
    uint32_t version = 0;
    if (type == Type("ispe") && (!property.Version(&version) || !property.U32(&size.width) ||
                                 !property.U32(&size.height)))
      return false;
    properties.push_back(size);
  }
  sizes->assign(ids.size(), TileSize());
  uint32_t version = 0, flags = 0, entries = 0;
  if (!ipma.Version(&version, &flags) || !ipma.U32(&entries)) return false;
  for (uint32_t e = 0; e < entries; ++e) {
    uint32_t id = 0, count = 0;
    if (!ipma.Id(version >= 1, &id) || !ipma.U8(&count)) return false;
    for (uint32_t a = 0; a < count; ++a) {
      uint32_t association = 0;
      if (!((flags & 1) ? ipma.U16(&association) : ipma.U8(&association))) return false;
      uint32_t index = association & ((flags & 1) ? 0x7FFF : 0x7F);
      if (index == 0 || index > properties.size() || properties[index - 1].width == 0) continue;
      for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) (*sizes)[i] = properties[index - 1];
      }
    }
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
  std::vector<uint8_t> header;
  if (!ItemHead(iloc, idat, data, size, primary, 12, &header) || header.size() < 8) return false;
  bool wide = (header[1] & 1) != 0;
  if (wide && header.size() < 12) return false;
  Bytes grid(header.data() + 2, header.size() - 2);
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

  std::vector<uint32_t> tiles;
  if (!FindBox(meta, Type("iref"), &iref) || !References(iref, primary, Type("dimg"), &tiles)) return false;
  if (!FindBox(meta, Type("iprp"), &iprp)) return false;
  return IspeSizes(iprp, tiles, &layout->tiles);
}

bool GridAgrees(const PrimaryLayout& layout, uint32_t declaredWidth, uint32_t declaredHeight, uint32_t slack) {
  if (!layout.grid) return true;
  // libheif's own encoder (1.15) declares a turned grid's size turned as well: the sides
  // swapped hold the same pixels.
  bool same = layout.width == declaredWidth && layout.height == declaredHeight;
  bool swapped = layout.width == declaredHeight && layout.height == declaredWidth;
  if ((!same && !swapped) || layout.width == 0 || layout.height == 0) return false;
  if (layout.tiles.size() != uint64_t{layout.rows} * layout.columns) return false;
  TileSize tile = layout.tiles[0];
  if (tile.width == 0 || tile.height == 0) return false;
  for (const TileSize& other : layout.tiles) {
    if (other.width != tile.width || other.height != tile.height) return false;
  }
  if (tile.width > uint64_t{layout.width} + slack || tile.height > uint64_t{layout.height} + slack) return false;
  uint64_t across = uint64_t{tile.width} * layout.columns, down = uint64_t{tile.height} * layout.rows;
  return across >= layout.width && down >= layout.height && across - tile.width < layout.width &&
         down - tile.height < layout.height;
}

}  // namespace heif
