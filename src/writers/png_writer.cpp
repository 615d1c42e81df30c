#include "writers/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <new>

#include "common/trace.h"
#include "writers/dib_rows.h"
#include "writers/embedded_metadata.h"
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

// The PLTE entries: the table's, black past it.
void FillPalette(const DibPicture& picture, uint32_t paletteLength, png_color* palette) {
  for (uint32_t i = 0; i < paletteLength && i < 256; ++i) {
    bool inTable = i < picture.colorCount;
    palette[i].red = inTable ? picture.colors[i].rgbRed : 0;
    palette[i].green = inTable ? picture.colors[i].rgbGreen : 0;
    palette[i].blue = inTable ? picture.colors[i].rgbBlue : 0;
  }
}

void IgnoreWarning(png_structp, png_const_charp) {}

// The metadata chunks, which png_write_info writes before the image data: iCCP (before
// PLTE), eXIf and the XMP packet as an uncompressed iTXt. libpng checks the profile and
// leaves out one it finds broken or of the wrong colour space, instead of failing the
// file. Called inside the caller's setjmp (libpng copies every block).
void SetMetadataChunks(png_structp png, png_infop info, const EmbeddedMetadata& embedded) {
  if (embedded.Empty()) return;
  png_set_error_fn(png, png_get_error_ptr(png), nullptr, IgnoreWarning);
  png_set_benign_errors(png, 1);
  if (embedded.IccIsRgb()) {
    const std::string& icc = *embedded.Icc();
    std::string name = embedded.IccName();
    png_set_iCCP(png, info, name.empty() ? "ICC profile" : name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(icc.data()), static_cast<png_uint_32>(icc.size()));
  }
  if (const std::string* exif = embedded.Exif()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(exif->data())));
  }
  if (const std::string* xmp = embedded.Xmp()) {
    png_text text = {};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>("XML:com.adobe.xmp");
    text.text = const_cast<png_charp>(xmp->c_str());
    text.itxt_length = xmp->size();
    text.lang = const_cast<png_charp>("");
    text.lang_key = const_cast<png_charp>("");
    png_set_text(png, info, &text, 1);
  }
}

// An Adam7 file through libpng alone. Everything between libpng's setjmp and the end of
// the file lives here, with plain locals only, so that a longjmp skips no destructor.
// Encode after any libpng error, Cancelled when `cancel` asked to stop between rows.
WriteStage EncodeInterlaced(FILE* file, const DibPicture& picture, const PngLayout& layout,
                            uint32_t paletteLength, PictureRows* rows, const EmbeddedMetadata& embedded,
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
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
    palette = static_cast<png_colorp>(png_malloc(png, 256 * sizeof(png_color)));
    FillPalette(picture, paletteLength, palette);
    png_set_PLTE(png, info, palette, static_cast<int>(paletteLength));
  }
  SetMetadataChunks(png, info, embedded);
  png_write_info(png, info);
  if (layout.stripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_set_bgr(png);

  int passes = png_set_interlace_handling(png);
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
                 uint32_t paletteLength, const EmbeddedMetadata& embedded) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    png_color palette[256] = {};
    FillPalette(picture, paletteLength, palette);
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file);
    png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png_, info_, picture.width, picture.height, layout.bitDepth, layout.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_PLTE(png_, info_, palette, static_cast<int>(paletteLength));
    }
    SetMetadataChunks(png_, info_, embedded);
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

WriteStage WriteInterlaced(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                           const wchar_t* outputPath, OutputFile* output, const volatile LONG* cancel,
                           const PictureMetadata* metadata) {
  DibPicture picture;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture)) {
    return WriteStage::Encode;
  }
  PngLayout layout = ChooseLayout(picture);
  uint32_t paletteLength = 0;
  if (!PaletteLength(picture, &paletteLength)) return WriteStage::Encode;
  PictureRows rows;
  if (!rows.Prepare(picture, PictureRows::Form::Native)) return WriteStage::Encode;

  WriteStage stage = output->Begin(outputPath);
  if (stage != WriteStage::Success) return stage;
  FILE* file = output->OpenStream();
  if (!file) {
    output->Discard();
    return WriteStage::Create;
  }
  trace::Span encode("encode png");
  EmbeddedMetadata embedded(metadata, picture.width, picture.height);
  stage = EncodeInterlaced(file, picture, layout, paletteLength, &rows, embedded, cancel);
  encode.End();
  trace::Span write("write");
  bool closed = CloseStream(file);
  write.End();
  if (stage == WriteStage::Success && !closed) stage = WriteStage::Close;
  if (stage != WriteStage::Success) output->Discard();
  return stage;
}

}  // namespace

// Everything a PngEncoding keeps from Begin until its file is done.
class PngEncodingWork {
 public:
  PngEncodingWork() { InitializeCriticalSection(&lock_); }
  ~PngEncodingWork() {
    delete[] strips_;
    delete[] finished_;
    DeleteCriticalSection(&lock_);
  }
  PngEncodingWork(const PngEncodingWork&) = delete;
  PngEncodingWork& operator=(const PngEncodingWork&) = delete;

  WriteStage Begin(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                   const wchar_t* outputPath, OutputFile* output, const volatile LONG* cancel,
                   const PictureMetadata* metadata);
  void RunPiece(uint32_t piece);
  WriteStage Finish();
  void Abandon();  // a file begun and not done goes

  uint32_t pieces = 0;
  uint32_t nextPiece = 0;
  WriteStage stage = WriteStage::Success;

 private:
  WriteStage WritePiece(uint32_t piece);
  WriteStage End();

  DibPicture picture_ = {};
  PngLayout layout_ = {};
  PictureRows rows_;
  PngDataLayout data_;
  PngStrips strips_plan_;
  std::unique_ptr<DibPngRows> source_;
  PngChunks chunks_;
  OutputFile* output_ = nullptr;
  FILE* file_ = nullptr;
  const volatile LONG* cancel_ = nullptr;

  CRITICAL_SECTION lock_;
  PngStrip* strips_ = nullptr;   // a compressed strip until it is written
  bool* finished_ = nullptr;     // its piece has run
  uint32_t nextWrite_ = 0;
  bool writing_ = false;         // a thread is writing finished pieces
  uint32_t adler_ = 1;
};

WriteStage PngEncodingWork::Begin(const void* headerBlock, const void* pixelBlock,
                                  SIZE_T pixelBlockSize, const wchar_t* outputPath,
                                  OutputFile* output, const volatile LONG* cancel,
                                  const PictureMetadata* metadata) {
  cancel_ = cancel;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture_)) return WriteStage::Encode;
  layout_ = ChooseLayout(picture_);
  uint32_t paletteLength = 0;
  if (!PaletteLength(picture_, &paletteLength)) return WriteStage::Encode;
  if (!rows_.Prepare(picture_, PictureRows::Form::Native)) return WriteStage::Encode;
  bool indexed = layout_.colorType == PNG_COLOR_TYPE_PALETTE;
  int bitsPerPixel = indexed ? layout_.bitDepth : layout_.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 32 : 24;
  if (!DescribePngData(picture_.width, picture_.height, bitsPerPixel, indexed, &data_)) {
    return WriteStage::Encode;
  }
  strips_plan_ = PlanStrips(data_);
  if (strips_plan_.count == 0) return WriteStage::Encode;  // a PNG has at least one row
  source_.reset(new (std::nothrow) DibPngRows(rows_, picture_, layout_, data_.rowBytes));
  strips_ = new (std::nothrow) PngStrip[strips_plan_.count];
  finished_ = new (std::nothrow) bool[strips_plan_.count]();
  if (!source_ || !strips_ || !finished_) return WriteStage::OutOfMemory;

  WriteStage stage = output->Begin(outputPath);
  if (stage != WriteStage::Success) return stage;
  output_ = output;
  file_ = output->OpenStream();
  if (!file_) {
    Abandon();
    return WriteStage::Create;
  }
  EmbeddedMetadata embedded(metadata, picture_.width, picture_.height);
  if (!chunks_.WriteHead(file_, picture_, layout_, paletteLength, embedded)) {
    Abandon();
    return WriteStage::Encode;
  }
  pieces = strips_plan_.count;
  return WriteStage::Success;
}

void PngEncodingWork::RunPiece(uint32_t piece) {
  EnterCriticalSection(&lock_);
  bool failed = stage != WriteStage::Success;
  LeaveCriticalSection(&lock_);
  WriteStage result = WriteStage::Success;
  if (!failed) {
    if (StopAsked(cancel_)) {
      result = WriteStage::Cancelled;
    } else {
      trace::Span encode("encode png", static_cast<int>(piece));
      if (!strips_[piece].Compress(data_, strips_plan_, piece, *source_)) result = WriteStage::OutOfMemory;
    }
  }

  EnterCriticalSection(&lock_);
  if (result != WriteStage::Success && stage == WriteStage::Success) stage = result;
  finished_[piece] = true;
  if (!writing_) {
    // One thread at a time writes the pieces that are next in order, while the others
    // go on compressing.
    writing_ = true;
    while (stage == WriteStage::Success && nextWrite_ < pieces && finished_[nextWrite_]) {
      uint32_t next = nextWrite_;
      LeaveCriticalSection(&lock_);
      WriteStage written = WritePiece(next);
      EnterCriticalSection(&lock_);
      if (written != WriteStage::Success && stage == WriteStage::Success) stage = written;
      ++nextWrite_;
    }
    writing_ = false;
  }
  LeaveCriticalSection(&lock_);
}

WriteStage PngEncodingWork::Finish() {
  if (stage == WriteStage::Success && nextWrite_ != pieces) stage = WriteStage::Encode;  // a piece never ran
  WriteStage ended = stage == WriteStage::Success ? End() : stage;
  if (ended == WriteStage::Success) {
    output_ = nullptr;  // the finished file stays with its OutputFile
  } else {
    Abandon();
  }
  stage = ended;
  return ended;
}

WriteStage PngEncodingWork::WritePiece(uint32_t piece) {
  trace::Span write("write", static_cast<int>(piece));
  PngStrip& strip = strips_[piece];
  adler_ = CombineAdler(adler_, strip);
  uint8_t tail[4];
  PngStreamTail(adler_, tail);
  bool first = piece == 0;
  bool last = piece + 1 == pieces;
  bool written = chunks_.WriteData(kPngStreamHead, first ? 2 : 0, strip.Data(), strip.Size(),
                                   tail, last ? 4 : 0);
  strip.Clear();
  return written ? WriteStage::Success : WriteStage::Encode;
}

WriteStage PngEncodingWork::End() {
  trace::Span write("write");
  bool ended = chunks_.WriteEnd();
  FILE* file = file_;
  file_ = nullptr;
  bool closed = CloseStream(file);
  if (!ended) return WriteStage::Encode;
  return closed ? WriteStage::Success : WriteStage::Close;
}

void PngEncodingWork::Abandon() {
  if (file_) CloseStream(file_);
  file_ = nullptr;
  if (output_) output_->Discard();
  output_ = nullptr;
}

PngEncoding::PngEncoding() : work_(nullptr) {}

PngEncoding::~PngEncoding() {
  if (work_) work_->Abandon();  // a finished file is its OutputFile's already
  delete work_;
}

WriteStage PngEncoding::Begin(const void* headerBlock, const void* pixelBlock,
                              SIZE_T pixelBlockSize, const wchar_t* outputPath,
                              OutputFile* output, const volatile LONG* cancel,
                              const PictureMetadata* metadata) {
  delete work_;
  work_ = new (std::nothrow) PngEncodingWork;
  if (!work_) return WriteStage::OutOfMemory;
  WriteStage stage = work_->Begin(headerBlock, pixelBlock, pixelBlockSize, outputPath, output, cancel, metadata);
  work_->stage = stage;
  return stage;
}

uint32_t PngEncoding::Pieces() const { return work_ ? work_->pieces : 0; }

bool PngEncoding::TakePiece(uint32_t* piece) {
  if (!work_ || work_->nextPiece >= work_->pieces) return false;
  *piece = work_->nextPiece++;
  return true;
}

void PngEncoding::RunPiece(uint32_t piece) { work_->RunPiece(piece); }

WriteStage PngEncoding::Finish() { return work_ ? work_->Finish() : WriteStage::Encode; }

PngWriter::PngWriter() : interlaced(0) {}

PngWriter::~PngWriter() = default;

WriteStage PngWriter::Write(const void* headerBlock, const void* pixelBlock,
                            SIZE_T pixelBlockSize, const wchar_t* outputPath,
                            OutputFile* finished, const volatile LONG* cancel,
                            const PictureMetadata* metadata) {
  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage;
  if (!interlaced) {
    PngEncoding encoding;
    stage = encoding.Begin(headerBlock, pixelBlock, pixelBlockSize, outputPath, &output, cancel, metadata);
    if (stage != WriteStage::Success) return stage;
    for (uint32_t piece; encoding.TakePiece(&piece);) encoding.RunPiece(piece);
    stage = encoding.Finish();
  } else {
    stage = WriteInterlaced(headerBlock, pixelBlock, pixelBlockSize, outputPath, &output, cancel, metadata);
  }
  if (stage != WriteStage::Success) return stage;
  if (!finished && !output.Commit()) return WriteStage::Close;
  return WriteStage::Success;
}
