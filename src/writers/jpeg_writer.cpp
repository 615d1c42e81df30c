#include "writers/jpeg_writer.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "common/trace.h"
#include "writers/dib_rows.h"
#include "writers/embedded_metadata.h"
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

// A marker segment holds at most this many bytes after its length field.
const size_t kMarkerRoom = 65533;
const char kExifPrefix[] = "Exif\0";                          // and one more 0: 6 bytes
const char kXmpPrefix[] = "http://ns.adobe.com/xap/1.0/";      // and its 0: 29 bytes
const char kIccPrefix[] = "ICC_PROFILE";                       // and its 0: 12 bytes
// The room XMP's own rules leave its packet in one APP1 segment; a larger one would need
// the Extended XMP scheme, and is left out.
const size_t kMaxXmpPacket = 65502;
// An ICC profile's segments: the prefix, then the segment's number and the count (from 1).
const size_t kIccPieceRoom = kMarkerRoom - 14;

void WriteBytes(j_compress_ptr cinfo, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) jpeg_write_m_byte(cinfo, static_cast<uint8_t>(data[i]));
}

// One marker segment of a prefix (with its terminating 0s) and a block.
void WriteSegment(j_compress_ptr cinfo, int marker, const char* prefix, size_t prefixBytes,
                  const std::string& block) {
  jpeg_write_m_header(cinfo, marker, static_cast<unsigned>(prefixBytes + block.size()));
  WriteBytes(cinfo, prefix, prefixBytes);
  WriteBytes(cinfo, block.data(), block.size());
}

// The metadata segments after the JFIF header: APP1 Exif, APP1 XMP, APP2 ICC_PROFILE (the
// profile cut into numbered pieces, as JPEG files carry ICC profiles), APP13 IPTC. A block
// too large for its segment is left out. The profile only when its colour space is the
// file's (grey or RGB).
void WriteMetadataMarkers(j_compress_ptr cinfo, const EmbeddedMetadata& embedded, bool grey) {
  if (const std::string* exif = embedded.Exif()) {
    if (exif->size() <= kMarkerRoom - 6) WriteSegment(cinfo, JPEG_APP0 + 1, kExifPrefix, 6, *exif);
  }
  if (const std::string* xmp = embedded.Xmp()) {
    if (xmp->size() <= kMaxXmpPacket) WriteSegment(cinfo, JPEG_APP0 + 1, kXmpPrefix, 29, *xmp);
  }
  if (embedded.Icc() && (grey ? embedded.IccIsGrey() : embedded.IccIsRgb())) {
    const std::string& icc = *embedded.Icc();
    size_t count = (icc.size() + kIccPieceRoom - 1) / kIccPieceRoom;
    for (size_t piece = 0; piece < count && count <= 255; ++piece) {
      size_t start = piece * kIccPieceRoom;
      size_t bytes = icc.size() - start < kIccPieceRoom ? icc.size() - start : kIccPieceRoom;
      jpeg_write_m_header(cinfo, JPEG_APP0 + 2, static_cast<unsigned>(14 + bytes));
      WriteBytes(cinfo, kIccPrefix, 12);
      jpeg_write_m_byte(cinfo, static_cast<int>(piece + 1));
      jpeg_write_m_byte(cinfo, static_cast<int>(count));
      WriteBytes(cinfo, icc.data() + start, bytes);
    }
  }
  if (const std::string* iptc = embedded.Iptc()) {
    if (iptc->size() <= kMarkerRoom) WriteSegment(cinfo, JPEG_APP0 + 13, "", 0, *iptc);
  }
}

// Everything between setjmp and the end of the file lives here, with plain locals only,
// so that a longjmp skips no destructor. Encode after any libjpeg error, Cancelled when
// `cancel` asked to stop between rows.
WriteStage EncodeJpeg(FILE* file, const DibPicture& picture, PictureRows* rows, int quality, bool grey,
                      const EmbeddedMetadata& embedded, const volatile LONG* cancel) {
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
  WriteMetadataMarkers(&cinfo, embedded, grey);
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
                         const volatile LONG* cancel, const PictureMetadata* metadata) {
  DibPicture picture;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture)) {
    return WriteStage::Encode;
  }
  // A picture whose every colour is grey (a fax, a grey scan) is written as one grey
  // component; everything else becomes BGR, alpha over white. An RGB profile keeps its
  // picture in colour, as a grey file cannot carry it.
  EmbeddedMetadata embedded(metadata, picture.width, picture.height);
  bool grey = IsGreyPalette(picture) && !embedded.IccIsRgb();
  PictureRows rows;
  if (!rows.Prepare(picture, grey ? PictureRows::Form::Grey : PictureRows::Form::BgrOverWhite))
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
  stage = EncodeJpeg(file, picture, &rows, quality, grey, embedded, cancel);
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
