#include "writers/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "common/trace.h"
#include "writers/dib_rows.h"
#include "writers/output_file.h"

namespace {

// libjpeg's own error_exit ends the process; ours returns to EncodeJpeg's setjmp.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void JumpOnError(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Everything between setjmp and the end of the file lives here, with plain locals only,
// so that a longjmp skips no destructor. Encode after any libjpeg error, Cancelled when
// `cancel` asked to stop between rows.
WriteStage EncodeJpeg(FILE* file, const DibPicture& picture, PictureRows* rows, int quality, bool grey,
                      const volatile LONG* cancel) {
  // Zeroed, so that jpeg_destroy_compress after an early error finds nothing to free.
  jpeg_compress_struct cinfo = {};
  JpegErrors errors = {};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return WriteStage::Encode;
  }

  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  // Grey levels as one component; colour rows as DIBs store them, blue first.
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  int clamped = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  jpeg_set_quality(&cinfo, clamped, TRUE);
  // Colour as YCbCr: from quality 90 on the chroma keeps every sample (4:4:4), below it is
  // halved both ways (4:2:0). JFIF marker and baseline Huffman coding are the defaults and
  // stay.
  if (!grey) {
    int luma = clamped >= 90 ? 1 : 2;
    cinfo.comp_info[0].h_samp_factor = luma;
    cinfo.comp_info[0].v_samp_factor = luma;
    for (int c = 1; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    if (StopAsked(cancel)) {
      jpeg_destroy_compress(&cinfo);
      return WriteStage::Cancelled;
    }
    JSAMPROW row = const_cast<JSAMPROW>(rows->Row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return WriteStage::Success;
}

}  // namespace

WriteStage WriteJpegFile(const void* headerBlock, const void* pixelBlock, SIZE_T pixelBlockSize,
                         const wchar_t* outputPath, int quality, OutputFile* finished,
                         const volatile LONG* cancel, const PictureMetadata*) {
  DibPicture picture;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture)) {
    return WriteStage::Encode;
  }
  // The ramp's indices are its grey levels; everything else becomes BGR, alpha over white.
  bool grey = IsGreyRamp(picture);
  PictureRows rows;
  if (!rows.Prepare(picture, grey ? PictureRows::Form::Native : PictureRows::Form::BgrOverWhite))
    return WriteStage::Encode;

  OutputFile own;
  OutputFile& output = finished ? *finished : own;
  WriteStage stage = output.Begin(outputPath);
  if (stage != WriteStage::Success) return stage;
  FILE* file = output.OpenStream();
  if (!file) {
    output.Discard();
    return WriteStage::Create;
  }

  trace::Span encode("encode jpeg");
  stage = EncodeJpeg(file, picture, &rows, quality, grey, cancel);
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
