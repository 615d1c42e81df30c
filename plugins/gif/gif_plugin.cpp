// GIF input plug-in: decodes the first image through giflib as an 8-bit palette picture
// of the logical screen (grown where the image reaches past it). Pixels outside the image
// take its transparent index when it has one, else the background index. The transparent
// index stays an ordinary palette entry.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

#include "spi_common.h"

namespace {

const char* const kInfo[] = {
    "00IN",
    "pelmora GIF plug-in 1.0 (giflib)",
    "*.gif",
    "GIF ファイル",
};

bool IsGifHead(const spi::Head& head) {
  return head.size >= 6 &&
         (std::memcmp(head.data, "GIF87a", 6) == 0 || std::memcmp(head.data, "GIF89a", 6) == 0);
}

struct GifInput {
  const BYTE* data;
  size_t size;
  size_t position;
};

int ReadInput(GifFileType* gif, GifByteType* out, int count) {
  GifInput* input = static_cast<GifInput*>(gif->UserData);
  size_t rest = input->size - input->position;
  size_t take = count < 0 ? 0 : std::min(static_cast<size_t>(count), rest);
  std::memcpy(out, input->data + input->position, take);
  input->position += take;
  return static_cast<int>(take);
}

int ResultFor(int error) {
  switch (error) {
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return spi::kOutOfMemory;
    case D_GIF_ERR_NOT_GIF_FILE:
      return spi::kUnknownFormat;
    default:
      return spi::kBrokenData;
  }
}

class GifFile {
 public:
  explicit GifFile(GifFileType* gif) : gif_(gif) {}
  ~GifFile() {
    int error = 0;
    if (gif_) DGifCloseFile(gif_, &error);
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;
  GifFileType* Get() const { return gif_; }

 private:
  GifFileType* gif_;
};

int DecodeImage(GifFileType* gif, int transparent, spi::DibPicture* picture, spi::Progress* progress) {
  const GifImageDesc& image = gif->Image;
  if (image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0) return spi::kBrokenData;
  uint32_t width = std::max<uint32_t>(gif->SWidth > 0 ? gif->SWidth : 0, image.Left + image.Width);
  uint32_t height = std::max<uint32_t>(gif->SHeight > 0 ? gif->SHeight : 0, image.Top + image.Height);
  const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
  DWORD colors = map ? static_cast<DWORD>(map->ColorCount) : 256;
  if (colors < 1 || colors > 256) return spi::kBrokenData;
  int result = picture->Create(width, height, 8, colors);
  if (result != spi::kOk) return result;
  for (DWORD i = 0; i < colors; ++i) {
    if (map) {
      const GifColorType& c = map->Colors[i];
      picture->Colors()[i] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
    } else {
      BYTE level = static_cast<BYTE>(i);
      picture->Colors()[i] = RGBQUAD{level, level, level, 0};
    }
  }
  int fill = transparent >= 0 ? transparent : gif->SColorMap ? gif->SBackGroundColor : 0;
  for (uint32_t y = 0; y < height; ++y) std::memset(picture->RowFromTop(y), fill, width);

  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
  // from 2, every 2nd from 1.
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  int passes = image.Interlace ? 4 : 1;
  uint32_t rows = static_cast<uint32_t>(image.Height);
  uint32_t done = 0;
  if (progress->Row(done, rows)) return spi::kCancelled;
  for (int pass = 0; pass < passes; ++pass) {
    int start = image.Interlace ? kStart[pass] : 0;
    int step = image.Interlace ? kStep[pass] : 1;
    for (int y = start; y < image.Height; y += step) {
      BYTE* row = picture->RowFromTop(static_cast<uint32_t>(image.Top + y)) + image.Left;
      if (DGifGetLine(gif, row, image.Width) == GIF_ERROR) return ResultFor(gif->Error);
      if (progress->Row(++done, rows)) return spi::kCancelled;
    }
  }
  return spi::kOk;
}

int DecodeGif(const BYTE* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  spi::Head head = {data, static_cast<DWORD>(std::min<size_t>(size, 6))};
  if (!IsGifHead(head)) return spi::kUnknownFormat;
  GifInput input = {data, size, 0};
  int error = 0;
  GifFile gif(DGifOpen(&input, ReadInput, &error));
  if (!gif.Get()) return ResultFor(error);
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.Get(), &type) == GIF_ERROR) return ResultFor(gif.Get()->Error);
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.Get(), &code, &block) == GIF_ERROR) return ResultFor(gif.Get()->Error);
        // Graphic control: length 4, flags (bit 0: a transparent index), delay, index.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
          transparent = (block[1] & 1) ? block[4] : -1;
        while (block) {
          if (DGifGetExtensionNext(gif.Get(), &block) == GIF_ERROR) return ResultFor(gif.Get()->Error);
        }
        break;
      }
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif.Get()) == GIF_ERROR) return ResultFor(gif.Get()->Error);
        return DecodeImage(gif.Get(), transparent, picture, progress);
      case TERMINATE_RECORD_TYPE:
        return spi::kBrokenData;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" {

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::CopyInfoText(kInfo, sizeof(kInfo) / sizeof(kInfo[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD dw) { return spi::IsSupportedHead(dw, IsGifHead); }

int WINAPI GetPicture(LPCSTR buf, LONG len, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, DecodeGif);
}

int WINAPI GetPreview(LPCSTR, LONG, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG) {
  return spi::kNotImplemented;
}

}  // extern "C"
