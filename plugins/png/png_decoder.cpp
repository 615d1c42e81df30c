#include "png_decoder.h"

#include <png.h>

#include <cstring>

namespace png {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

struct PngInput {
  const uint8_t* data;
  size_t size;
  size_t position;
  bool outOfMemory;
};

uint32_t U32BigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void ReadInput(png_structp png, png_bytep out, png_size_t count) {
  PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png));
  size_t rest = input->size - input->position;
  if (count > rest) png_error(png, "truncated file");
  const uint8_t* at = input->data + input->position;
  // A chunk whose data and CRC reach past the end of the file can never be read whole:
  // stop at its header, before libpng makes room for its data (up to 2^31 - 1 bytes,
  // zero-filled, for a text chunk). IDAT data is streamed, never held whole.
  if ((png_get_io_state(png) & PNG_IO_MASK_LOC) == PNG_IO_CHUNK_HDR && count == 8 &&
      std::memcmp(at + 4, "IDAT", 4) != 0) {
    uint64_t length = U32BigEndian(at);
    if (length + 8 + 4 > rest) png_error(png, "chunk past the end of the file");
  }
  std::memcpy(out, at, count);
  input->position += count;
}

// libpng stops with "Out of memory" (or "Insufficient memory") when an allocation it
// cannot do without fails; a failed allocation that it survives is no error of ours.
void OnError(png_structp png, png_const_charp message) {
  if (std::strstr(message, "memory")) static_cast<PngInput*>(png_get_error_ptr(png))->outOfMemory = true;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The grey levels of a grey picture of `colors` entries (2, 4, 16 or 256).
void FillGreyTable(spi::DibPicture* picture, uint32_t colors) {
  for (uint32_t i = 0; i < colors; ++i) {
    uint8_t grey = static_cast<uint8_t>(i * 255 / (colors - 1));
    picture->Colors()[i] = spi::DibColor{grey, grey, grey, 0};
  }
}

// What the file's rows become. A grey or RGB picture with a tRNS colour is read with that
// colour made transparent; where no pixel has it, the picture is narrowed afterwards to
// the form it has without the chunk (`openBits`, `openColors`).
struct PngForm {
  bool keyed;
  uint16_t openBits;
  uint32_t openColors;
};

// Sets the transforms for the picture's colour type and makes the DIB to match.
int PreparePicture(png_structp png, png_infop info, spi::DibPicture* picture, PngForm* form) {
  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info);
  int type = png_get_color_type(png, info);
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_strip_16(png);
  uint16_t bitCount = 8;
  uint32_t colors = 0;
  *form = PngForm{false, 0, 0};
  switch (type) {
    case PNG_COLOR_TYPE_PALETTE:
      colors = 256;
      break;
    case PNG_COLOR_TYPE_GRAY:
      colors = depth >= 8 ? 256 : 1u << depth;
      if (trns) {
        *form = PngForm{true, 8, colors};
        png_set_tRNS_to_alpha(png);  // also widens the levels of 1, 2 and 4 bits to 8
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        bitCount = 32;
        colors = 0;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(png);
      png_set_bgr(png);
      bitCount = 32;
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(png);
      bitCount = 24;
      if (trns) {
        *form = PngForm{true, 24, 0};
        png_set_tRNS_to_alpha(png);  // compares all 16 bits before they are cut to 8
        bitCount = 32;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(png);
      bitCount = 32;
      break;
    default:
      return spi::kBrokenData;
  }
  if (depth < 8 && !form->keyed) png_set_packing(png);
  png_colorp palette = nullptr;
  int paletteSize = 0;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    if (!png_get_PLTE(png, info, &palette, &paletteSize) || paletteSize < 1 || paletteSize > 256)
      return spi::kBrokenData;
    colors = static_cast<uint32_t>(paletteSize);
  }
  int result = picture->Create(width, height, bitCount, colors);
  if (result != spi::kOk) return result;
  if (palette) {
    for (uint32_t i = 0; i < colors; ++i)
      picture->Colors()[i] = spi::DibColor{palette[i].blue, palette[i].green, palette[i].red, 0};
  } else if (bitCount == 8) {
    FillGreyTable(picture, colors);
  }
  return spi::kOk;
}

// A palette picture's tRNS entries as opacities; entries past the chunk are opaque.
void PaletteAlpha(png_structp png, png_infop info, uint8_t (&alpha)[256]) {
  for (int i = 0; i < 256; ++i) alpha[i] = 255;
  png_bytep trans = nullptr;
  int count = 0;
  if (!png_get_tRNS(png, info, &trans, &count, nullptr) || !trans) return;
  for (int i = 0; i < count && i < 256; ++i) alpha[i] = trans[i];
}

// A keyed picture whose every pixel is opaque, back in the form it has without its tRNS
// chunk: BGR, or grey levels as indices of a grey table of `openColors` entries.
int NarrowOpaque(const PngForm& form, spi::DibPicture* picture) {
  uint32_t width = static_cast<uint32_t>(picture->Header()->width);
  uint32_t height = static_cast<uint32_t>(picture->Header()->height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture->RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x) {
      if (row[4 * x + 3] != 255) return spi::kOk;
    }
  }
  spi::DibPicture narrow(picture->Allocator());
  int result = narrow.Create(width, height, form.openBits, form.openColors);
  if (result != spi::kOk) return result;
  if (form.openBits == 8) FillGreyTable(&narrow, form.openColors);
  uint32_t step = form.openColors == 256 ? 1 : 255 / (form.openColors - 1);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = picture->RowFromTop(y);
    uint8_t* out = narrow.RowFromTop(y);
    for (uint32_t x = 0; x < width; ++x, in += 4) {
      if (form.openBits == 8) {
        *out++ = static_cast<uint8_t>(in[0] / step);
      } else {
        *out++ = in[0];
        *out++ = in[1];
        *out++ = in[2];
      }
    }
  }
  picture->Replace(&narrow);
  return spi::kOk;
}

// Everything that libpng may leave by longjmp: only plain locals here, and the caller
// owns the picture and the libpng structures.
int DecodeRows(png_structp png, png_infop info, PngInput* input, spi::DibPicture* picture,
               spi::Progress* progress) {
  if (setjmp(png_jmpbuf(png))) return input->outOfMemory ? spi::kOutOfMemory : spi::kBrokenData;
  png_read_info(png, info);
  PngForm form;
  int result = PreparePicture(png, info, picture, &form);
  if (result != spi::kOk) return result;
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  uint32_t width = static_cast<uint32_t>(picture->Header()->width);
  uint32_t height = static_cast<uint32_t>(picture->Header()->height);
  if (png_get_rowbytes(png, info) != uint64_t{width} * picture->Header()->bitCount / 8)
    return spi::kInternalError;
  uint32_t total = height * static_cast<uint32_t>(passes);
  uint32_t done = 0;
  if (progress->Row(done, total)) return spi::kCancelled;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, picture->RowFromTop(y), nullptr);
      if (progress->Row(++done, total)) return spi::kCancelled;
    }
  }
  png_read_end(png, nullptr);
  if (form.keyed) return NarrowOpaque(form, picture);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) return spi::kOk;
  // libpng lets indices past the PLTE chunk through.
  picture->CoverIndices();
  uint8_t alpha[256];
  PaletteAlpha(png, info, alpha);
  return picture->ApplyPaletteAlpha(alpha);
}

}  // namespace

bool IsPngHead(const spi::Head& head) {
  return head.size >= sizeof(kSignature) && std::memcmp(head.data, kSignature, sizeof(kSignature)) == 0;
}

int DecodePng(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  if (size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0)
    return spi::kUnknownFormat;
  PngInput input = {data, size, 0, false};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, OnError, OnWarning);
  if (!png) return spi::kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return spi::kOutOfMemory;
  }
  png_set_read_fn(png, &input, ReadInput);
  int result = DecodeRows(png, info, &input, picture, progress);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

}  // namespace png
