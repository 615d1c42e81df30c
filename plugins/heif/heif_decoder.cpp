#include "heif_decoder.h"

#include <libheif/heif.h>

#include <cstring>

#include "heif_objects.h"
#include "heif_layout.h"

namespace heif {

namespace {

// The brands of HEIF files with coded still images that the plug-in decodes: HEVC (8 bits,
// more, layered, scalable) and AV1 (AVIF).
const char kStillBrands[][5] = {"heic", "heix", "heim", "heis", "avif"};

uint32_t U32BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool IsStillBrand(const uint8_t* brand) {
  for (const char* known : kStillBrands) {
    if (std::memcmp(brand, known, 4) == 0) return true;
  }
  return false;
}

// HEVC codes a picture in blocks of up to 64 x 64 and crops the rest: a coded picture may be
// this much larger than the image it holds, in each direction.
const int kCodingBlockPadding = 64;

bool FitsCap(int width, int height, uint16_t bitCount) {
  return spi::RowStride(static_cast<uint32_t>(width), bitCount) * static_cast<uint32_t>(height) <=
         spi::kMaxPixelBytes;
}

// What GetPicture answers for an error of libheif's.
int ResultOf(const heif_error& error) {
  if (error.subcode == heif_suberror_Security_limit_exceeded) return spi::kOutOfMemory;
  switch (error.code) {
    case heif_error_Ok:
      return spi::kOk;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return spi::kUnknownFormat;
    case heif_error_Memory_allocation_error:
      return spi::kOutOfMemory;
    case heif_error_Usage_error:
      return spi::kInternalError;
    default:
      return spi::kBrokenData;
  }
}

// Copies libheif's interleaved RGB or RGBA rows into the DIB as BGR or BGRA.
int CopyRows(const heif_image* image, bool alpha, spi::DibPicture* picture, spi::Progress* progress) {
  uint32_t width = static_cast<uint32_t>(picture->Header()->width);
  uint32_t height = static_cast<uint32_t>(picture->Header()->height);
  // libheif does not hold an AV1 frame to the size the file states for it (ispe): a file
  // that contradicts itself is damaged.
  if (heif_image_get_width(image, heif_channel_interleaved) != static_cast<int>(width) ||
      heif_image_get_height(image, heif_channel_interleaved) != static_cast<int>(height))
    return spi::kBrokenData;  // not the size the file declares
  int stride = 0;
  const uint8_t* rows = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  uint32_t channels = alpha ? 4 : 3;
  if (!rows || stride < 0 || static_cast<uint64_t>(stride) < uint64_t{width} * channels)
    return spi::kInternalError;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = rows + size_t{static_cast<uint32_t>(stride)} * y;
    uint8_t* out = picture->RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x, in += channels, out += channels) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (alpha) out[3] = in[3];
    }
    if (progress->Row(y + 1, height)) return spi::kCancelled;
  }
  return spi::kOk;
}

}  // namespace

bool IsHeifHead(const spi::Head& head) {
  if (head.size < 16 || std::memcmp(head.data + 4, "ftyp", 4) != 0) return false;
  uint64_t boxSize = U32BigEndian(head.data);
  if (boxSize < 16) return false;
  if (boxSize > head.size) boxSize = head.size;
  if (IsStillBrand(head.data + 8)) return true;
  for (uint64_t at = 16; at + 4 <= boxSize; at += 4) {
    if (IsStillBrand(head.data + at)) return true;
  }
  return false;
}

int DecodeHeif(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  if (!IsHeifHead(spi::Head{data, size})) return spi::kUnknownFormat;
  Library library;
  if (!library.Ready()) return spi::kInternalError;
  Context context;
  if (!context.Get()) return spi::kOutOfMemory;
  heif_error error = heif_context_read_from_memory_without_copy(context.Get(), data, size, nullptr);
  if (error.code != heif_error_Ok) return ResultOf(error);
  Handle handle;
  error = heif_context_get_primary_image_handle(context.Get(), handle.Out());
  if (error.code != heif_error_Ok) return ResultOf(error);

  // The size with the transformations applied, and the size libheif decodes before it
  // crops or turns anything (ispe): refused before anything is decoded when either would
  // pass the pixel cap.
  int width = heif_image_handle_get_width(handle.Get());
  int height = heif_image_handle_get_height(handle.Get());
  if (width <= 0 || height <= 0) return spi::kBrokenData;
  int decodedWidth = heif_image_handle_get_ispe_width(handle.Get());
  int decodedHeight = heif_image_handle_get_ispe_height(handle.Get());
  if (decodedWidth <= 0 || decodedHeight <= 0) {
    decodedWidth = width;
    decodedHeight = height;
  }
  bool alpha = heif_image_handle_has_alpha_channel(handle.Get()) != 0;
  uint16_t bitCount = alpha ? 32 : 24;
  if (!FitsCap(width, height, bitCount) || !FitsCap(decodedWidth, decodedHeight, bitCount))
    return spi::kOutOfMemory;
  // A grid is allocated at the size its own header gives and filled from its tiles: it must
  // be the size the image declares, tiled by tiles no larger than it needs.
  PrimaryLayout layout;
  if (!ReadPrimaryLayout(data, size, &layout)) return spi::kBrokenData;
  if (!GridAgrees(layout, static_cast<uint32_t>(decodedWidth), static_cast<uint32_t>(decodedHeight),
                  kCodingBlockPadding))
    return spi::kBrokenData;
  // And libheif's own limit on every picture it decodes on the way (each coded tile, the
  // grid, the alpha plane): the declared size and the padding of HEVC's coding blocks.
  int longer = decodedWidth > decodedHeight ? decodedWidth : decodedHeight;
  heif_context_set_maximum_image_size_limit(context.Get(), longer + kCodingBlockPadding);
  if (progress->Row(0, static_cast<uint32_t>(height))) return spi::kCancelled;

  Options options;
  if (!options.Get()) return spi::kOutOfMemory;
  options.Get()->convert_hdr_to_8bit = 1;
  Image image;
  error = heif_decode_image(handle.Get(), image.Out(), heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.Get());
  if (error.code != heif_error_Ok) return ResultOf(error);
  int result = picture->Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bitCount, 0);
  if (result != spi::kOk) return result;
  return CopyRows(image.Get(), alpha, picture, progress);
}

}  // namespace heif
