#include "jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "turn.h"

namespace jpeg {

namespace {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int result;
  bool headerRead;      // the frame and the first scan's header are in
  bool endOfFile;       // the data ran out; libjpeg goes on as if an EOI marker followed
  int componentScans;   // components named by the scan headers so far
};

[[noreturn]] void Fail(j_common_ptr codec, int result) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  errors->result = result;
  std::longjmp(errors->jump, 1);
}

void OnError(j_common_ptr codec) {
  switch (codec->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
      Fail(codec, spi::kOutOfMemory);
    case JERR_BAD_PRECISION:
    case JERR_NO_SOI:
      Fail(codec, spi::kUnknownFormat);
    default:
      Fail(codec, spi::kBrokenData);
  }
}

// Warnings are quiet, except where the file ran out: libjpeg would fill the missing data
// with zeros and the missing rows with grey. Running out is harmless only where the EOI
// marker was due: after the headers, with no scan left wanting data (a Huffman decoder
// that needs bits past the end warns), and in arithmetic-coded files, whose decoder reads
// past the end without a warning, never.
void OnMessage(j_common_ptr codec, int level) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  int code = codec->err->msg_code;
  if (level == 1 && code == JTRC_SOS_COMPONENT) ++errors->componentScans;
  if (level >= 0) return;
  // A scan's entropy-coded data ended before its last block: the rest of the scan would be
  // made up, whether the file ends there or another marker (an EOI put after a cut) does.
  if (code == JWRN_HIT_MARKER) Fail(codec, spi::kBrokenData);
  if (code == JWRN_JPEG_EOF) {
    if (!errors->headerRead || reinterpret_cast<j_decompress_ptr>(codec)->arith_code)
      Fail(codec, spi::kBrokenData);
    errors->endOfFile = true;
    return;
  }
  if (errors->endOfFile) Fail(codec, spi::kBrokenData);
}

void OnOutput(j_common_ptr) {}

// Whether every scan the picture needs has arrived: each component in a scan of a
// sequential file, every coefficient at full precision in a progressive one. Valid once
// jpeg_start_decompress has read the scans of a multi-scan file.
bool ScansComplete(j_decompress_ptr codec, const JpegErrors& errors) {
  if (!codec->progressive_mode) return errors.componentScans >= codec->num_components;
  if (!codec->coef_bits) return false;
  for (int c = 0; c < codec->num_components; ++c) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (codec->coef_bits[c][k] != 0) return false;
    }
  }
  return true;
}

// The orientation of the first APP1 Exif segment saved by the codec; 1 without one.
int FirstExifOrientation(j_decompress_ptr codec) {
  static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr marker = codec->marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < sizeof(kExif)) continue;
    if (std::memcmp(marker->data, kExif, sizeof(kExif)) != 0) continue;
    return spi::ExifOrientation(marker->data + sizeof(kExif), marker->data_length - sizeof(kExif));
  }
  return 1;
}

// Inverted CMYK as libjpeg hands it back for Adobe files: C' = 255 - C, K' = 255 - K.
void CmykToBgr(const JSAMPLE* in, uint8_t* out, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = in[3];
    out[0] = static_cast<uint8_t>((in[2] * k + 127) / 255);
    out[1] = static_cast<uint8_t>((in[1] * k + 127) / 255);
    out[2] = static_cast<uint8_t>((in[0] * k + 127) / 255);
  }
}

// Everything that libjpeg may leave by longjmp: the caller owns the codec and the picture.
int DecodeRows(jpeg_decompress_struct* codec, JpegErrors* errors, const uint8_t* data, size_t size,
               spi::DibPicture* picture, spi::Progress* progress) {
  if (setjmp(errors->jump)) return errors->result;
  jpeg_create_decompress(codec);
  jpeg_mem_src(codec, data, static_cast<unsigned long>(size));
  jpeg_save_markers(codec, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(codec, TRUE);
  errors->headerRead = true;
  bool cmyk = codec->jpeg_color_space == JCS_CMYK || codec->jpeg_color_space == JCS_YCCK;
  bool grey = codec->jpeg_color_space == JCS_GRAYSCALE;
  codec->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_calc_output_dimensions(codec);
  const spi::Turn& turn = spi::TurnFor(FirstExifOrientation(codec));
  uint32_t width = codec->output_width;
  uint32_t height = codec->output_height;
  int result = picture->Create(turn.transpose ? height : width, turn.transpose ? width : height,
                               grey ? 8 : 24, grey ? 256 : 0);
  if (result != spi::kOk) return result;
  if (grey) {
    for (int i = 0; i < 256; ++i) {
      uint8_t level = static_cast<uint8_t>(i);
      picture->Colors()[i] = spi::DibColor{level, level, level, 0};
    }
  }
  if (progress->Row(0, height)) return spi::kCancelled;
  jpeg_start_decompress(codec);
  if (errors->endOfFile && !ScansComplete(codec, *errors)) return spi::kBrokenData;
  // Rows go straight into the picture when it is stored as decoded; otherwise through a
  // row of its own (and CMYK through one more).
  bool asStored = spi::IsStored(turn);
  uint32_t pixelBytes = grey ? 1 : 3;
  auto rowOf = [codec](JDIMENSION bytes) {
    return (*codec->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(codec), JPOOL_IMAGE, bytes, 1)[0];
  };
  JSAMPROW cmykRow = cmyk ? rowOf(width * 4) : nullptr;
  JSAMPROW turnRow = asStored ? nullptr : rowOf(width * pixelBytes);
  while (codec->output_scanline < height) {
    uint32_t y = codec->output_scanline;
    JSAMPROW row = asStored ? picture->RowFromTop(y) : turnRow;
    JSAMPROW decoded = cmyk ? cmykRow : row;
    if (jpeg_read_scanlines(codec, &decoded, 1) != 1) return spi::kBrokenData;
    if (cmyk) CmykToBgr(cmykRow, row, width);
    if (!asStored) spi::PlaceRow(turnRow, y, width, height, pixelBytes, turn, picture);
    if (progress->Row(y + 1, height)) return spi::kCancelled;
  }
  jpeg_finish_decompress(codec);
  return spi::kOk;
}

}  // namespace

bool IsJpegHead(const spi::Head& head) {
  return head.size >= 3 && head.data[0] == 0xff && head.data[1] == 0xd8 && head.data[2] == 0xff;
}

int DecodeJpeg(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  if (size < 3 || data[0] != 0xff || data[1] != 0xd8) return spi::kUnknownFormat;
  jpeg_decompress_struct codec;
  std::memset(&codec, 0, sizeof(codec));
  JpegErrors errors;
  std::memset(&errors, 0, sizeof(errors));
  codec.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  errors.manager.emit_message = OnMessage;
  errors.manager.output_message = OnOutput;
  int result = DecodeRows(&codec, &errors, data, size, picture, progress);
  jpeg_destroy_decompress(&codec);
  return result;
}

}  // namespace jpeg
