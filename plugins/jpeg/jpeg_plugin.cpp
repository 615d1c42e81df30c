// JPEG input plug-in: decodes through libjpeg-turbo. Grey pictures become 8-bit pictures
// with a grey palette, colour ones 24-bit; CMYK and YCCK are converted to RGB. A file that
// ends before its picture does is refused.
#include <windows.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "spi_common.h"

namespace {

const char* const kInfo[] = {
    "00IN",
    "pelmora JPEG plug-in 1.0 (libjpeg-turbo)",
    "*.jpg;*.jpeg;*.jpe;*.jfif",
    "JPEG ファイル",
};

bool IsJpegHead(const spi::Head& head) {
  return head.size >= 3 && head.data[0] == 0xff && head.data[1] == 0xd8 && head.data[2] == 0xff;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int result;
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

// Warnings are quiet, except that a file cut short is broken: libjpeg would fill the
// missing rows with grey.
void OnMessage(j_common_ptr codec, int level) {
  if (level < 0 && codec->err->msg_code == JWRN_JPEG_EOF) Fail(codec, spi::kBrokenData);
}

void OnOutput(j_common_ptr) {}

// Inverted CMYK as libjpeg hands it back for Adobe files: C' = 255 - C, K' = 255 - K.
void CmykToBgr(const JSAMPLE* in, BYTE* out, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned k = in[3];
    out[0] = static_cast<BYTE>((in[2] * k + 127) / 255);
    out[1] = static_cast<BYTE>((in[1] * k + 127) / 255);
    out[2] = static_cast<BYTE>((in[0] * k + 127) / 255);
  }
}

// Everything that libjpeg may leave by longjmp: the caller owns the codec and the picture.
int DecodeRows(jpeg_decompress_struct* codec, JpegErrors* errors, const BYTE* data, size_t size,
               spi::DibPicture* picture, spi::Progress* progress) {
  if (setjmp(errors->jump)) return errors->result;
  jpeg_create_decompress(codec);
  jpeg_mem_src(codec, data, static_cast<unsigned long>(size));
  jpeg_read_header(codec, TRUE);
  bool cmyk = codec->jpeg_color_space == JCS_CMYK || codec->jpeg_color_space == JCS_YCCK;
  bool grey = codec->jpeg_color_space == JCS_GRAYSCALE;
  codec->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_calc_output_dimensions(codec);
  int result = picture->Create(codec->output_width, codec->output_height, grey ? 8 : 24, grey ? 256 : 0);
  if (result != spi::kOk) return result;
  if (grey) {
    for (int i = 0; i < 256; ++i) {
      BYTE level = static_cast<BYTE>(i);
      picture->Colors()[i] = RGBQUAD{level, level, level, 0};
    }
  }
  uint32_t height = codec->output_height;
  if (progress->Row(0, height)) return spi::kCancelled;
  jpeg_start_decompress(codec);
  JSAMPARRAY cmykRow = nullptr;
  if (cmyk) cmykRow = (*codec->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(codec), JPOOL_IMAGE,
                                                  codec->output_width * 4, 1);
  while (codec->output_scanline < height) {
    uint32_t y = codec->output_scanline;
    if (cmyk) {
      if (jpeg_read_scanlines(codec, cmykRow, 1) != 1) return spi::kBrokenData;
      CmykToBgr(cmykRow[0], picture->RowFromTop(y), codec->output_width);
    } else {
      JSAMPROW row = picture->RowFromTop(y);
      if (jpeg_read_scanlines(codec, &row, 1) != 1) return spi::kBrokenData;
    }
    if (progress->Row(y + 1, height)) return spi::kCancelled;
  }
  jpeg_finish_decompress(codec);
  return spi::kOk;
}

int DecodeJpeg(const BYTE* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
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

}  // namespace

extern "C" {

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::CopyInfoText(kInfo, sizeof(kInfo) / sizeof(kInfo[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD dw) { return spi::IsSupportedHead(dw, IsJpegHead); }

int WINAPI GetPicture(LPCSTR buf, LONG len, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, DecodeJpeg);
}

int WINAPI GetPreview(LPCSTR, LONG, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG) {
  return spi::kNotImplemented;
}

}  // extern "C"
