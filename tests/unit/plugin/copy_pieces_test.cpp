#include "plugin_host/copy_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const size_t kAlign = kCopyPieceAlign;
const size_t kMiB = size_t{1} << 20;

// Checks that the pieces cover [0, bytes) once, in order, each but the last starting on
// an aligned offset and none empty unless the block is.
void ExpectCovers(size_t bytes, size_t wanted) {
  SCOPED_TRACE("bytes " + std::to_string(bytes) + ", wanted " + std::to_string(wanted));
  std::vector<CopyPiece> pieces((wanted < 1 ? 1 : wanted) + 1, CopyPiece{~size_t{0}, ~size_t{0}});
  size_t made = CutIntoPieces(bytes, wanted, pieces.data());
  ASSERT_GE(made, 1u);
  ASSERT_LE(made, wanted < 1 ? 1 : wanted);
  EXPECT_EQ(pieces[made].offset, ~size_t{0}) << "wrote past the pieces it made";
  size_t at = 0;
  for (size_t i = 0; i < made; ++i) {
    EXPECT_EQ(pieces[i].offset, at) << "piece " << i;
    EXPECT_EQ(pieces[i].offset % kAlign, 0u) << "piece " << i;
    if (bytes != 0) {
      EXPECT_GT(pieces[i].bytes, 0u) << "piece " << i;
    }
    at = pieces[i].offset + pieces[i].bytes;
  }
  EXPECT_EQ(at, bytes) << "the last piece ends short of or past the block";
}

TEST(CopyPieces, EveryByteInOnePieceAroundEachMultipleOfTheAlignmentTimesThePieces) {
  const long kAround[] = {-7, -6, -3, -2, -1, 0, 1, 2, 3, 6, 7};
  for (size_t wanted = 1; wanted <= 4; ++wanted) {
    for (size_t multiple = 1; multiple <= 1024; multiple = multiple < 8 ? multiple + 1 : multiple * 2 + 1) {
      size_t base = multiple * kAlign * wanted;
      for (long delta : kAround) ExpectCovers(base + delta, wanted);
    }
    // The sizes of large pictures: 16 MiB pieces and more.
    for (size_t mib : {32u, 48u, 64u, 96u, 100u, 255u, 1024u}) {
      for (long delta : kAround) ExpectCovers(mib * kMiB + delta, wanted);
    }
  }
}

TEST(CopyPieces, OddAndSmallSizes) {
  const size_t kSizes[] = {0, 1, 2, 3, 4, 5, 4095, 65535, 65537, 131071, 196609, 3 * kMiB + 12345,
                           32 * kMiB + 65537 * 3, 50331650 /* 48 MiB + 2 */, 50331654};
  for (size_t wanted = 0; wanted <= 5; ++wanted) {
    for (size_t bytes : kSizes) ExpectCovers(bytes, wanted);
  }
}

struct Case {
  const char* name;
  size_t bytes;
  size_t wanted;
  std::vector<size_t> sizes;
};

TEST(CopyPieces, LastPieceTakesTheRest) {
  const Case kCases[] = {
      {"48 MiB + 2 in four: the remainder of the division goes to the last", 48 * kMiB + 2, 4,
       {12 * kMiB, 12 * kMiB, 12 * kMiB, 12 * kMiB + 2}},
      {"48 MiB + 6 in four: shares rounded up, the last shorter", 48 * kMiB + 6, 4,
       {12 * kMiB + kAlign, 12 * kMiB + kAlign, 12 * kMiB + kAlign, 12 * kMiB + 6 - 3 * kAlign}},
      {"a share one byte past the alignment rounds up, the last is shorter", 3 * kMiB + 3, 3,
       {kMiB + kAlign, kMiB + kAlign, kMiB + 3 - 2 * kAlign}},
      {"smaller than one alignment: one piece", kAlign - 1, 4, {kAlign - 1}},
      {"two alignments in four: two pieces", 2 * kAlign, 4, {kAlign, kAlign}},
      {"exact multiple in two", 64 * kMiB, 2, {32 * kMiB, 32 * kMiB}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CopyPiece pieces[8];
    size_t made = CutIntoPieces(c.bytes, c.wanted, pieces);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < made; ++i) sizes.push_back(pieces[i].bytes);
    EXPECT_EQ(sizes, c.sizes);
  }
}

}  // namespace
