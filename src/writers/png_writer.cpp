#include "writers/png_writer.h"

#include <png.h>

#include <cstdio>

#include "writers/dib_rows.h"
#include "writers/output_file.h"
#include "writers/png_image_data.h"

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


// The rows of a picture in PNG's sample order for the image data: blue and red swapped,
// a zero filler dropped, indices as they are.
class DibPngRows : public PngRowSource {
 public:
  DibPngRows(const PictureRows& rows, const DibPicture& picture, const PngLayout& layout,
             size_t rowBytes)
      : rows_(rows), width_(picture.width), rowBytes_(rowBytes),
        indexed_(layout.colorType == PNG_COLOR_TYPE_PALETTE),
        sourcePixel_(picture.kind == RowKind::Bgrx ? 4 : 3),
        alpha_(layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {}

  size_t ScratchBytes() const override { return rowBytes_ + rows_.ScratchBytes(); }

  const uint8_t* Row(uint32_t top, uint8_t* scratch) const override {
    const BYTE* stored = rows_.RowAt(top, scratch + rowBytes_);
    if (indexed_) return stored;
    uint8_t* out = scratch;
    const size_t step = sourcePixel_;
    if (alpha_) {
      for (uint32_t x = 0; x < width_; ++x, stored += 4, out += 4) {
        out[0] = stored[2];
        out[1] = stored[1];
        out[2] = stored[0];
        out[3] = stored[3];
      }
    } else {
      for (uint32_t x = 0; x < width_; ++x, stored += step, out += 3) {
        out[0] = stored[2];
        out[1] = stored[1];
        out[2] = stored[0];
      }
    }
    return scratch;
  }

 private:
  const PictureRows& rows_;
  uint32_t width_;
  size_t rowBytes_;
  bool indexed_;
  size_t sourcePixel_;  // bytes of a stored (or converted) pixel: Bgrx 4, others 3
  bool alpha_;
};

// libpng writes the chunks around the image data: the signature, IHDR and PLTE, each IDAT
// as this writer hands it the bytes, and IEND. Each call keeps libpng's setjmp to itself,
// with plain locals only.
class PngChunks {
 public:
  PngChunks() = default;
  ~PngChunks() {
    if (png_) png_destroy_write_struct(&png_, &info_);
  }
  PngChunks(const PngChunks&) = delete;
  PngChunks& operator=(const PngChunks&) = delete;

  bool WriteHead(FILE* file, const DibPicture& picture, const PngLayout& layout,
                 uint32_t paletteLength) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    png_color palette[256] = {};
    for (uint32_t i = 0; i < paletteLength && i < 256; ++i) {
      bool inTable = i < picture.colorCount;  // entries past the table are black
      palette[i].red = inTable ? picture.colors[i].rgbRed : 0;
      palette[i].green = inTable ? picture.colors[i].rgbGreen : 0;
      palette[i].blue = inTable ? picture.colors[i].rgbBlue : 0;
    }
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file);
    png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png_, info_, picture.width, picture.height, layout.bitDepth, layout.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_PLTE(png_, info_, palette, static_cast<int>(paletteLength));
    }
    png_write_info(png_, info_);
    return true;
  }

  // One IDAT chunk of up to three pieces (the stream's head, a strip, the stream's tail).
  bool WriteData(const uint8_t* head, size_t headSize, const uint8_t* body, size_t bodySize,
                 const uint8_t* tail, size_t tailSize) {
    uint64_t length = static_cast<uint64_t>(headSize) + bodySize + tailSize;
    if (length > PNG_UINT_31_MAX) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    static const png_byte kIdat[5] = "IDAT";
    png_write_chunk_start(png_, kIdat, static_cast<png_uint_32>(length));
    if (headSize) png_write_chunk_data(png_, head, headSize);
    if (bodySize) png_write_chunk_data(png_, body, bodySize);
    if (tailSize) png_write_chunk_data(png_, tail, tailSize);
    png_write_chunk_end(png_);
    return true;
  }

  bool WriteEnd() {
    if (setjmp(png_jmpbuf(png_))) return false;
    static const png_byte kIend[5] = "IEND";
    png_write_chunk(png_, kIend, nullptr, 0);
    return true;
  }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// A non-interlaced PNG: the image data made strip by strip, each strip written as an
// IDAT chunk as soon as it is compressed.
WriteStage EncodeStrips(FILE* file, const DibPicture& picture, const PngLayout& layout,
                        uint32_t paletteLength, const PictureRows& rows,
                        const volatile LONG* cancel) {
  int bitsPerPixel = layout.colorType == PNG_COLOR_TYPE_PALETTE ? layout.bitDepth
                     : layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 32 : 24;
  PngDataLayout data;
  if (!DescribePngData(picture.width, picture.height, bitsPerPixel,
                       layout.colorType == PNG_COLOR_TYPE_PALETTE, &data)) {
    return WriteStage::Encode;
  }
  PngStrips strips = PlanStrips(data);
  if (strips.count == 0) return WriteStage::Encode;  // a PNG has at least one row
  DibPngRows source(rows, picture, layout, data.rowBytes);

  PngChunks chunks;
  if (!chunks.WriteHead(file, picture, layout, paletteLength)) return WriteStage::Encode;
  PngStrip strip;
  uint32_t adler = 1;
  for (uint32_t i = 0; i < strips.count; ++i) {
    if (StopAsked(cancel)) return WriteStage::Cancelled;
    if (!strip.Compress(data, strips, i, source)) return WriteStage::OutOfMemory;
    adler = CombineAdler(adler, strip);
    uint8_t tail[4];
    PngStreamTail(adler, tail);
    bool first = i == 0;
    bool last = i + 1 == strips.count;
    if (!chunks.WriteData(kPngStreamHead, first ? 2 : 0, strip.Data(), strip.Size(), tail,
                          last ? 4 : 0)) {
      return WriteStage::Encode;
    }
  }
  if (!chunks.WriteEnd()) return WriteStage::Encode;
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

  stage = interlaced ? EncodePng(file, picture, layout, paletteLength, &rows, interlaced, cancel)
                     : EncodeStrips(file, picture, layout, paletteLength, rows, cancel);
  bool closed = CloseStream(file);
  if (stage == WriteStage::Success && !closed) stage = WriteStage::Close;
  if (stage != WriteStage::Success) {
    output.Discard();
    return stage;
  }
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}
