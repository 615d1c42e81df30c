// How the host's copy of a large block is cut into pieces, one per thread.
#pragma once

#include <cstddef>

// One piece of a block: where it starts and how many bytes it has.
struct CopyPiece {
  size_t offset;
  size_t bytes;
};

// Each piece but the last starts on a 64 KiB boundary, so that two threads never touch
// one page of the target.
const size_t kCopyPieceAlign = size_t{64} * 1024;

// Cuts `bytes` into at most `wanted` pieces (at least one) of about equal size, written to
// `pieces`, which has room for `wanted` (or one when `wanted` is 0); returns how many it made. Every byte lands in
// exactly one piece, in order: the last piece takes all that is left. A piece that would
// be empty is not made.
inline size_t CutIntoPieces(size_t bytes, size_t wanted, CopyPiece* pieces) {
  if (wanted < 1) wanted = 1;
  size_t share = bytes / wanted;
  share = (share + kCopyPieceAlign - 1) / kCopyPieceAlign * kCopyPieceAlign;
  size_t made = 0;
  size_t at = 0;
  while (made + 1 < wanted && share != 0 && bytes - at > share) {
    pieces[made].offset = at;
    pieces[made].bytes = share;
    at += share;
    ++made;
  }
  pieces[made].offset = at;
  pieces[made].bytes = bytes - at;
  return made + 1;
}
