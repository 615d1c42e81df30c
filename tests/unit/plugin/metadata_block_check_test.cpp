#include "plugin/metadata_block_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void PutLittle32(std::string* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(value >> (8 * i));
}

// A block as a plug-in lays it out; entries may lie about where their data is.
struct BlockEntry {
  uint32_t kind;
  std::string data;
  int64_t offsetShift = 0;  // added to the true offset
  int64_t bytesShift = 0;   // added to the true size
  uint32_t fixedOffset = 0;  // non-zero: the offset written, whatever is true
};

std::string MakeBlock(const std::vector<BlockEntry>& entries, uint32_t flags = 0, uint32_t version = 1,
                      int64_t countShift = 0) {
  std::string block(metadata_block::kHeaderBytes + entries.size() * metadata_block::kEntryBytes, '\0');
  block.replace(0, 4, metadata_block::kMagic, 4);
  PutLittle32(&block, 4, version);
  PutLittle32(&block, 8, flags);
  PutLittle32(&block, 12, static_cast<uint32_t>(entries.size() + countShift));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = metadata_block::kHeaderBytes + i * metadata_block::kEntryBytes;
    PutLittle32(&block, at, entries[i].kind);
    uint32_t offset = static_cast<uint32_t>(block.size() + entries[i].offsetShift);
    PutLittle32(&block, at + 4, entries[i].fixedOffset ? entries[i].fixedOffset : offset);
    PutLittle32(&block, at + 8, static_cast<uint32_t>(entries[i].data.size() + entries[i].bytesShift));
    block += entries[i].data;
  }
  return block;
}

std::string Icc(uint32_t bytes, const char* signature = "acsp", int64_t sizeFieldShift = 0) {
  std::string profile(bytes, '\x11');
  uint32_t field = static_cast<uint32_t>(bytes + sizeFieldShift);
  for (int i = 0; i < 4 && i < static_cast<int>(bytes); ++i) profile[i] = static_cast<char>(field >> (24 - 8 * i));
  if (bytes >= 40) profile.replace(36, 4, signature, 4);
  return profile;
}

std::string Exif(const char* header, uint32_t firstIfd, bool big, size_t bytes = 64) {
  std::string exif(bytes, '\0');
  exif.replace(0, 4, header, 4);
  for (int i = 0; i < 4; ++i) exif[4 + i] = static_cast<char>(firstIfd >> (big ? 24 - 8 * i : 8 * i));
  return exif;
}

std::string Nclx(uint16_t primaries, uint16_t transfer, uint16_t matrix, uint8_t fullRange, uint8_t last = 0) {
  const char bytes[8] = {static_cast<char>(primaries), static_cast<char>(primaries >> 8),
                         static_cast<char>(transfer),  static_cast<char>(transfer >> 8),
                         static_cast<char>(matrix),    static_cast<char>(matrix >> 8),
                         static_cast<char>(fullRange), static_cast<char>(last)};
  return std::string(bytes, 8);
}

// What a case expects kept: which kinds, by their bytes.
struct Want {
  bool result;
  bool icc, exif, xmp, iptc, colour;
  bool turned;
};

struct Case {
  const char* name;
  std::string block;
  Want want;
};

const std::string kXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
const std::string kIptc = std::string("Photoshop 3.0\0", 14) + "8BIM";

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  PictureMetadata metadata;
  metadata.icc = "left from before";
  EXPECT_EQ(ReadMetadataBlock(c.block.data(), c.block.size(), &metadata), c.want.result);
  EXPECT_EQ(!metadata.icc.empty(), c.want.icc);
  EXPECT_EQ(!metadata.exif.empty(), c.want.exif);
  EXPECT_EQ(!metadata.xmp.empty(), c.want.xmp);
  EXPECT_EQ(!metadata.iptc.empty(), c.want.iptc);
  EXPECT_EQ(metadata.colour.present, c.want.colour);
  EXPECT_EQ(metadata.pixelsTurned, c.want.turned);
}

TEST(ReadMetadataBlock, KeepsEveryKindByteForByte) {
  std::string icc = Icc(200);
  std::string exif = Exif("II*\0", 8, false);
  std::string block = MakeBlock({{metadata_block::kIcc, icc},
                                 {metadata_block::kExif, exif},
                                 {metadata_block::kXmp, kXmp},
                                 {metadata_block::kIptc, kIptc},
                                 {metadata_block::kNclx, Nclx(12, 13, 6, 1)}},
                                metadata_block::kPixelsTurned);
  PictureMetadata metadata;
  ASSERT_TRUE(ReadMetadataBlock(block.data(), block.size(), &metadata));
  EXPECT_EQ(metadata.icc, icc);
  EXPECT_EQ(metadata.exif, exif);
  EXPECT_EQ(metadata.xmp, kXmp);
  EXPECT_EQ(metadata.iptc, kIptc);
  EXPECT_TRUE(metadata.colour.present);
  EXPECT_EQ(metadata.colour.primaries, 12);
  EXPECT_EQ(metadata.colour.transfer, 13);
  EXPECT_EQ(metadata.colour.matrix, 6);
  EXPECT_TRUE(metadata.colour.fullRange);
  EXPECT_TRUE(metadata.pixelsTurned);
}

TEST(ReadMetadataBlock, WholeBlockRefused) {
  std::string good = MakeBlock({{metadata_block::kXmp, kXmp}});
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::vector<BlockEntry> seventeen(17, BlockEntry{99, "x"});
  std::string tableCut = MakeBlock({{metadata_block::kXmp, ""}});
  tableCut.resize(metadata_block::kHeaderBytes + 4);
  const Want nothing = {false, false, false, false, false, false, false};
  const Case cases[] = {
      {"the good block", good, {true, false, false, true, false, false, false}},
      {"bad_magic", badMagic, nothing},
      {"version_2", MakeBlock({{metadata_block::kXmp, kXmp}}, 0, 2), nothing},
      {"count_17", MakeBlock(seventeen), nothing},
      {"count_past_table", MakeBlock({{metadata_block::kXmp, kXmp}}, 0, 1, 5), nothing},
      {"table_cut", tableCut, nothing},
      {"header_cut", good.substr(0, 15), nothing},
      {"empty_table_flag_only", MakeBlock({}, metadata_block::kPixelsTurned),
       {true, false, false, false, false, false, true}},
      {"empty_table", MakeBlock({}), nothing},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ReadMetadataBlock, BadEntryDroppedAlone) {
  // Every case carries a good XMP entry beside the one under test.
  const BlockEntry xmp = {metadata_block::kXmp, kXmp};
  auto with = [&](BlockEntry entry) { return MakeBlock({entry, xmp}); };
  const Want xmpOnly = {true, false, false, true, false, false, false};
  const Case cases[] = {
      {"icc kept", with({metadata_block::kIcc, Icc(132)}), {true, true, false, true, false, false, false}},
      {"icc_131_bytes", with({metadata_block::kIcc, Icc(131)}), xmpOnly},
      {"icc_size_field_lies", with({metadata_block::kIcc, Icc(200, "acsp", 4)}), xmpOnly},
      {"icc_no_acsp", with({metadata_block::kIcc, Icc(200, "abcd")}), xmpOnly},
      {"icc_over_cap", with({metadata_block::kIcc, Icc(metadata_block::kMaxIccBytes + 4)}), xmpOnly},
      {"exif big-endian kept", with({metadata_block::kExif, Exif("MM\0*", 8, true)}),
       {true, false, true, true, false, false, false}},
      {"exif_bad_order_mark", with({metadata_block::kExif, Exif("IM*\0", 8, false)}), xmpOnly},
      {"exif_ifd_past_end", with({metadata_block::kExif, Exif("II*\0", 63, false)}), xmpOnly},
      {"exif_ifd_inside_header", with({metadata_block::kExif, Exif("II*\0", 4, false)}), xmpOnly},
      {"exif_over_cap", with({metadata_block::kExif, Exif("II*\0", 8, false, metadata_block::kMaxExifBytes + 1)}),
       xmpOnly},
      {"iptc_over_cap", with({metadata_block::kIptc, std::string(metadata_block::kMaxIptcBytes + 1, 'i')}), xmpOnly},
      {"nclx_7_bytes", with({metadata_block::kNclx, Nclx(1, 13, 1, 0).substr(0, 7)}), xmpOnly},
      {"nclx_full_range_2", with({metadata_block::kNclx, Nclx(1, 13, 1, 2)}), xmpOnly},
      {"nclx_last_byte_set", with({metadata_block::kNclx, Nclx(1, 13, 1, 0, 1)}), xmpOnly},
      {"zero_size", with({metadata_block::kIptc, kIptc, 0, -static_cast<int64_t>(kIptc.size())}), xmpOnly},
      {"one_byte_past_block", MakeBlock({xmp, {metadata_block::kIptc, kIptc, 0, 1}}), xmpOnly},
      {"offset_past_block", MakeBlock({xmp, {metadata_block::kIptc, kIptc, 1000}}), xmpOnly},
      {"offset_wraps", MakeBlock({xmp, {metadata_block::kIptc, kIptc, 0, 0, 0xFFFFFFF0u}}), xmpOnly},
      {"unknown kind passed over", with({77, "whatever"}), xmpOnly},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ReadMetadataBlock, KindTwiceDropsBoth) {
  std::string block = MakeBlock({{metadata_block::kIcc, Icc(140)},
                                 {metadata_block::kXmp, kXmp},
                                 {metadata_block::kIcc, Icc(150)}});
  Check({"icc_twice", block, {true, false, false, true, false, false, false}});
}

}  // namespace
