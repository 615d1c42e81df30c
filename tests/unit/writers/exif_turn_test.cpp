#include "writers/exif_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A TIFF structure built entry by entry in either byte order: IFD0 at 8, then the Exif
// IFD, then IFD1.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool little) : little_(little) {}

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;  // a SHORT value sits in the value field's first two bytes
  };

  std::string Build(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif, bool withIfd1) const {
    std::string out = little_ ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    Put32(&out, 8);
    uint32_t ifd0Bytes = 2 + 12 * static_cast<uint32_t>(ifd0.size() + (exif.empty() ? 0 : 1)) + 4;
    uint32_t exifAt = 8 + ifd0Bytes;
    uint32_t exifBytes = exif.empty() ? 0 : 2 + 12 * static_cast<uint32_t>(exif.size()) + 4;
    uint32_t ifd1At = exifAt + exifBytes;
    std::vector<Entry> first = ifd0;
    if (!exif.empty()) first.push_back({0x8769, 4, 1, exifAt});
    PutIfd(&out, first, withIfd1 ? ifd1At : 0);
    if (!exif.empty()) PutIfd(&out, exif, 0);
    if (withIfd1) PutIfd(&out, {{0x0103, 3, 1, 6}}, 0);
    return out;
  }

  void Put16(std::string* out, uint16_t v) const {
    if (little_) {
      *out += static_cast<char>(v & 0xFF);
      *out += static_cast<char>(v >> 8);
    } else {
      *out += static_cast<char>(v >> 8);
      *out += static_cast<char>(v & 0xFF);
    }
  }
  void Put32(std::string* out, uint32_t v) const {
    if (little_) {
      Put16(out, v & 0xFFFF);
      Put16(out, v >> 16);
    } else {
      Put16(out, v >> 16);
      Put16(out, v & 0xFFFF);
    }
  }

 private:
  void PutIfd(std::string* out, const std::vector<Entry>& entries, uint32_t next) const {
    Put16(out, static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
      Put16(out, e.tag);
      Put16(out, e.type);
      Put32(out, e.count);
      if (e.type == 3) {
        Put16(out, static_cast<uint16_t>(e.value));
        Put16(out, 0);
      } else {
        Put32(out, e.value);
      }
    }
    Put32(out, next);
  }

  bool little_;
};

const uint16_t kShort = 3, kLong = 4, kAscii = 2;

struct Case {
  const char* name;
  bool little;
  std::vector<TiffBuilder::Entry> ifd0, exif;
  bool ifd1;
  uint32_t width, height;
  // What the fixed block must equal, built the same way (or, with `fails`, unchanged).
  std::vector<TiffBuilder::Entry> wantIfd0, wantExif;
  bool fails;
};

TEST(ExifTurn, RewritesOrientationSizeAndThumbnailLinkInPlace) {
  const Case cases[] = {
      {"little_short_dimensions", true, {{0x0112, kShort, 1, 6}, {0x010F, kAscii, 4, 0x00434241}},
       {{0xA002, kShort, 1, 4000}, {0xA003, kShort, 1, 3000}}, true, 3000, 4000,
       {{0x0112, kShort, 1, 1}, {0x010F, kAscii, 4, 0x00434241}},
       {{0xA002, kShort, 1, 3000}, {0xA003, kShort, 1, 4000}}, false},
      {"big_endian_long_dimensions", false, {{0x0112, kShort, 1, 8}},
       {{0xA002, kLong, 1, 640}, {0xA003, kLong, 1, 480}}, true, 480, 640,
       {{0x0112, kShort, 1, 1}}, {{0xA002, kLong, 1, 480}, {0xA003, kLong, 1, 640}}, false},
      {"short_too_small_for_the_size_becomes_long", true, {{0x0112, kShort, 1, 5}},
       {{0xA002, kShort, 1, 100}, {0xA003, kShort, 1, 200}}, false, 70000, 200,
       {{0x0112, kShort, 1, 1}}, {{0xA002, kLong, 1, 70000}, {0xA003, kShort, 1, 200}}, false},
      {"no_orientation_no_exif_ifd", true, {{0x010F, kAscii, 4, 0x00434241}}, {}, true, 10, 20,
       {{0x010F, kAscii, 4, 0x00434241}}, {}, false},
      {"orientation_of_odd_type_fails", true, {{0x0112, kAscii, 2, 0x36}}, {}, false, 10, 20, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff(c.little);
    std::string exif = tiff.Build(c.ifd0, c.exif, c.ifd1);
    const std::string before = exif;
    bool fixed = FixExifForTurnedPixels(&exif, c.width, c.height);
    EXPECT_EQ(fixed, !c.fails);
    if (c.fails) {
      EXPECT_EQ(exif, before);
      continue;
    }
    std::string want = tiff.Build(c.wantIfd0, c.wantExif, c.ifd1);
    ASSERT_EQ(exif.size(), want.size());
    // The IFD1 table stays where it was, unreferenced: IFD0's link is 0.
    size_t linkAt = 8 + 2 + 12 * (c.wantIfd0.size() + (c.wantExif.empty() ? 0 : 1));
    std::string zero(4, '\0');
    want.replace(linkAt, 4, zero);
    EXPECT_EQ(exif, want);
  }
}

TEST(ExifTurn, RefusesStructuresPastTheBlock) {
  TiffBuilder tiff(true);
  std::string good = tiff.Build({{0x0112, kShort, 1, 6}}, {{0xA002, kShort, 1, 4}}, true);
  struct Bad {
    const char* name;
    std::string exif;
  };
  std::string ifd0PastEnd = good;
  ifd0PastEnd[4] = static_cast<char>(0xF0);
  std::string countPastEnd = good;
  countPastEnd[8] = static_cast<char>(0x40);
  std::string exifIfdPastEnd = good;
  exifIfdPastEnd[8 + 2 + 12 + 8] = static_cast<char>(0xFF);  // the Exif IFD pointer's value
  const Bad bad[] = {
      {"empty", std::string()},
      {"no_byte_order_mark", std::string("XX*\0\x08\0\0\0", 8)},
      {"header_only", good.substr(0, 8)},
      {"ifd0_offset_past_end", ifd0PastEnd},
      {"entry_count_past_end", countPastEnd},
      {"exif_ifd_past_end", exifIfdPastEnd},
      {"cut_before_next_link", good.substr(0, 8 + 2 + 24 + 2)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::string exif = b.exif;
    EXPECT_FALSE(FixExifForTurnedPixels(&exif, 1, 1));
    EXPECT_EQ(exif, b.exif);
  }
}

}  // namespace
