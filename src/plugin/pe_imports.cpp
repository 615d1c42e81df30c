#include "plugin/pe_imports.h"

#include <cstring>

namespace {

const uint16_t kOptionalMagic32 = 0x10B;
const uint16_t kOptionalMagic64 = 0x20B;
const size_t kFileHeaderBytes = 20;
const size_t kSectionBytes = 40;
const size_t kDescriptorBytes = 20;
const uint32_t kImportDirectory = 1;
const uint16_t kDllFlag = 0x2000;
// More than any real DLL imports; a table without its closing entry ends here.
const size_t kMostImports = 4096;
const size_t kLongestName = 260;

// Little-endian fields at a checked offset.
class Bytes {
 public:
  Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8); }
  uint32_t U32(size_t offset) const {
    return static_cast<uint32_t>(U16(offset)) | static_cast<uint32_t>(U16(offset + 2)) << 16;
  }
  const unsigned char* At(size_t offset) const { return data_ + offset; }
  size_t Size() const { return size_; }

 private:
  const unsigned char* data_;
  size_t size_;
};

struct Section {
  uint32_t address;
  uint32_t span;  // in memory: the larger of its virtual and raw sizes
  uint32_t rawOffset;
  uint32_t rawSize;
};

// The file offset of `rva` and how many of the section's bytes follow it in the file.
bool FileOffsetOf(const std::vector<Section>& sections, const Bytes& bytes, uint32_t rva, size_t* offset,
                  size_t* left) {
  for (const Section& section : sections) {
    if (rva < section.address || rva - section.address >= section.span) continue;
    uint32_t into = rva - section.address;
    if (into >= section.rawSize) return false;  // in the zero-filled tail: not in the file
    size_t start = static_cast<size_t>(section.rawOffset) + into;
    if (!bytes.Has(start, 1)) return false;
    size_t inSection = section.rawSize - into;
    size_t inFile = bytes.Size() - start;
    *offset = start;
    *left = inSection < inFile ? inSection : inFile;
    return true;
  }
  return false;
}

}  // namespace

PeRead ReadPeFacts(const unsigned char* data, size_t size, PeFacts* facts) {
  *facts = PeFacts();
  Bytes bytes(data, size);
  if (!bytes.Has(0, 64)) return bytes.Has(0, 2) && data[0] == 'M' && data[1] == 'Z' ? PeRead::HeadersCut : PeRead::NotPe;
  if (data[0] != 'M' || data[1] != 'Z') return PeRead::NotPe;
  size_t pe = bytes.U32(0x3C);
  if (!bytes.Has(pe, 4 + kFileHeaderBytes)) return PeRead::HeadersCut;
  if (std::memcmp(bytes.At(pe), "PE\0\0", 4) != 0) return PeRead::NotPe;
  size_t fileHeader = pe + 4;
  uint16_t machine = bytes.U16(fileHeader);
  uint16_t sectionCount = bytes.U16(fileHeader + 2);
  uint16_t optionalBytes = bytes.U16(fileHeader + 16);
  uint16_t characteristics = bytes.U16(fileHeader + 18);
  size_t optional = fileHeader + kFileHeaderBytes;
  if (!bytes.Has(optional, optionalBytes) || optionalBytes < 2) return PeRead::HeadersCut;
  uint16_t magic = bytes.U16(optional);
  // Where the count of data directories and the directories themselves sit.
  size_t countAt;
  if (magic == kOptionalMagic32) {
    countAt = 92;
  } else if (magic == kOptionalMagic64) {
    countAt = 108;
  } else {
    return PeRead::NotPe;
  }
  if (optionalBytes < countAt + 4) return PeRead::HeadersCut;
  uint32_t directoryCount = bytes.U32(optional + countAt);
  size_t sectionTable = optional + optionalBytes;
  if (!bytes.Has(sectionTable, static_cast<size_t>(sectionCount) * kSectionBytes)) return PeRead::HeadersCut;
  facts->machine = machine;
  facts->dll = (characteristics & kDllFlag) != 0;

  // No import directory: nothing imported.
  size_t directory = optional + countAt + 4 + kImportDirectory * 8;
  if (directoryCount <= kImportDirectory || directory + 8 > sectionTable) return PeRead::Ok;
  uint32_t importRva = bytes.U32(directory);
  if (importRva == 0) return PeRead::Ok;

  std::vector<Section> sections;
  for (size_t i = 0; i < sectionCount; ++i) {
    size_t at = sectionTable + i * kSectionBytes;
    uint32_t virtualSize = bytes.U32(at + 8);
    uint32_t rawSize = bytes.U32(at + 16);
    sections.push_back({bytes.U32(at + 12), virtualSize > rawSize ? virtualSize : rawSize, bytes.U32(at + 20), rawSize});
  }
  size_t table = 0;
  size_t tableLeft = 0;
  if (!FileOffsetOf(sections, bytes, importRva, &table, &tableLeft)) return PeRead::ImportsOutside;
  for (size_t i = 0; i < kMostImports; ++i) {
    if ((i + 1) * kDescriptorBytes > tableLeft) return PeRead::ImportsOutside;
    size_t descriptor = table + i * kDescriptorBytes;
    uint32_t nameRva = bytes.U32(descriptor + 12);
    uint32_t thunks = bytes.U32(descriptor + 16);
    if (nameRva == 0 && thunks == 0) return PeRead::Ok;  // the closing entry
    size_t name = 0;
    size_t nameLeft = 0;
    if (!FileOffsetOf(sections, bytes, nameRva, &name, &nameLeft)) return PeRead::NameOutside;
    size_t most = nameLeft < kLongestName ? nameLeft : kLongestName;
    const void* end = std::memchr(bytes.At(name), '\0', most);
    if (!end) return PeRead::NameOutside;
    size_t length = static_cast<const unsigned char*>(end) - bytes.At(name);
    facts->imports.emplace_back(reinterpret_cast<const char*>(bytes.At(name)), length);
  }
  return PeRead::ImportsOutside;
}
