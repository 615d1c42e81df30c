#include "writers/png_writer.h"

#include <png.h>

#include <cstdio>

#include "common/trace.h"
#include "writers/dib_rows.h"
#include "writers/output_file.h"

namespace {

struct PngLayout {
  int colorType;
  int bitDepth;
  bool stripFiller;  // 32 bpp with a zero fourth byte: libpng drops it
};

PngLayout ChooseLayout(const DibPicture& picture) {
  switch (picture.kind) {
    case RowKind::Palette:
    case RowKind::Rle8:
    case RowKind::Rle4:
      return {PNG_COLOR_TYPE_PALETTE, picture.indexBits, false};
    case RowKind::Bgrx:
      if (FillerIsZero(picture)) return {PNG_COLOR_TYPE_RGB, 8, true};
      return {PNG_COLOR_TYPE_RGB_ALPHA, 8, false};
    default:  // Bgr, and Masked pictures as BGR rows
      return {PNG_COLOR_TYPE_RGB, 8, false};
  }
}

// Everything between libpng's setjmp and the end of the file lives here, with plain
// locals only, so that a longjmp skips no destructor. Encode after any libpng error,
// Cancelled when `cancel` asked to stop between rows.
WriteStage EncodePng(FILE* file, const DibPicture& picture, const PngLayout& layout,
                     uint32_t paletteLength, PictureRows* rows, int interlaced,
                     const volatile LONG* cancel) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return WriteStage::Encode;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return WriteStage::Encode;
  }
  // Set after setjmp, read after a longjmp: volatile.
  png_colorp volatile palette = nullptr;

  if (setjmp(png_jmpbuf(png))) {
    if (palette) png_free(png, palette);
    png_destroy_write_struct(&png, &info);
    return WriteStage::Encode;
  }

  png_init_io(png, file);
  // libpng holds write structures to its reading limit of a million pixels each way by
  // default; PNG itself allows 2^31 - 1.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(png, info, picture.width, picture.height, layout.bitDepth, layout.colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
    palette = static_cast<png_colorp>(png_malloc(png, 256 * sizeof(png_color)));
    for (uint32_t i = 0; i < paletteLength; ++i) {
      bool inTable = i < picture.colorCount;  // entries past the table are black
      palette[i].red = inTable ? picture.colors[i].rgbRed : 0;
      palette[i].green = inTable ? picture.colors[i].rgbGreen : 0;
      palette[i].blue = inTable ? picture.colors[i].rgbBlue : 0;
    }
    png_set_PLTE(png, info, palette, static_cast<int>(paletteLength));
  }
  png_write_info(png, info);
  if (layout.stripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_set_bgr(png);

  int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t top = 0; top < picture.height; ++top) {
      if (StopAsked(cancel)) {
        if (palette) png_free(png, palette);
        png_destroy_write_struct(&png, &info);
        return WriteStage::Cancelled;
      }
      png_bytep row = const_cast<png_bytep>(rows->Row(top));
      png_write_rows(png, &row, 1);
    }
  }
  png_write_end(png, info);

  if (palette) png_free(png, palette);
  palette = nullptr;
  png_destroy_write_struct(&png, &info);
  return WriteStage::Success;
}

}  // namespace

PngWriter::PngWriter() : interlaced(0) {}

PngWriter::~PngWriter() = default;

WriteStage PngWriter::Write(const void* headerBlock, const void* pixelBlock,
                            SIZE_T pixelBlockSize, const wchar_t* outputPath,
                            OutputFile* finished, const volatile LONG* cancel) {
  DibPicture picture;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture)) {
    return WriteStage::Encode;
  }
  PngLayout layout = ChooseLayout(picture);
  uint32_t paletteLength = 0;
  if (!PaletteLength(picture, &paletteLength)) return WriteStage::Encode;
  PictureRows rows;
  if (!rows.Prepare(picture, PictureRows::Form::Native)) return WriteStage::Encode;

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;
  FILE* file = output.OpenStream();
  if (!file) {
    output.Discard();
    return WriteStage::Create;
  }

  trace::Span encode("encode png");
  stage = EncodePng(file, picture, layout, paletteLength, &rows, interlaced, cancel);
  encode.End();
  trace::Span write("write");
  bool closed = CloseStream(file);
  write.End();
  if (stage == WriteStage::Success && !closed) stage = WriteStage::Close;
  if (stage != WriteStage::Success) {
    output.Discard();
    return stage;
  }
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}
