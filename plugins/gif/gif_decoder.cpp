#include "gif_decoder.h"

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

namespace gif {

namespace {

struct GifInput {
  const uint8_t* data;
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

// The index of the picture's table that shows `wanted`: an entry of that colour, else a new
// entry at the end when the table has room, else the nearest colour.
int IndexOfColor(spi::DibPicture* picture, uint32_t* colors, const GifColorType& wanted) {
  spi::DibColor* table = picture->Colors();
  int nearest = 0;
  int nearestDistance = -1;
  for (uint32_t i = 0; i < *colors; ++i) {
    int blue = table[i].blue - wanted.Blue;
    int green = table[i].green - wanted.Green;
    int red = table[i].red - wanted.Red;
    int distance = blue * blue + green * green + red * red;
    if (distance == 0) return static_cast<int>(i);
    if (nearestDistance < 0 || distance < nearestDistance) {
      nearest = static_cast<int>(i);
      nearestDistance = distance;
    }
  }
  if (*colors >= 256) return nearest;
  table[*colors] = spi::DibColor{wanted.Blue, wanted.Green, wanted.Red, 0};
  return static_cast<int>((*colors)++);
}

// The index that fills the screen outside the image. A background index past the global
// table names no colour; it is kept as the file has it.
int FillIndex(GifFileType* gif, int transparent, bool outside, spi::DibPicture* picture, uint32_t* colors) {
  if (transparent >= 0) return transparent;
  const ColorMapObject* screen = gif->SColorMap;
  if (!screen) return 0;
  int background = gif->SBackGroundColor;
  if (!gif->Image.ColorMap || !outside || background >= screen->ColorCount) return background;
  return IndexOfColor(picture, colors, screen->Colors[background]);
}

int DecodeImage(GifFileType* gif, int transparent, spi::DibPicture* picture, spi::Progress* progress) {
  const GifImageDesc& image = gif->Image;
  if (image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0) return spi::kBrokenData;
  uint32_t width = std::max<uint32_t>(gif->SWidth > 0 ? gif->SWidth : 0, image.Left + image.Width);
  uint32_t height = std::max<uint32_t>(gif->SHeight > 0 ? gif->SHeight : 0, image.Top + image.Height);
  const ColorMapObject* map = image.ColorMap ? image.ColorMap : gif->SColorMap;
  uint32_t colors = map ? static_cast<uint32_t>(map->ColorCount) : 256;
  if (colors < 1 || colors > 256) return spi::kBrokenData;
  int result = picture->Create(width, height, 8, colors);
  if (result != spi::kOk) return result;
  for (uint32_t i = 0; i < colors; ++i) {
    if (map) {
      const GifColorType& c = map->Colors[i];
      picture->Colors()[i] = spi::DibColor{c.Blue, c.Green, c.Red, 0};
    } else {
      uint8_t level = static_cast<uint8_t>(i);
      picture->Colors()[i] = spi::DibColor{level, level, level, 0};
    }
  }
  bool outside = uint64_t{width} * height > uint64_t(image.Width) * uint64_t(image.Height);
  int fill = FillIndex(gif, transparent, outside, picture, &colors);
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
      uint8_t* row = picture->RowFromTop(static_cast<uint32_t>(image.Top + y)) + image.Left;
      if (DGifGetLine(gif, row, image.Width) == GIF_ERROR) return ResultFor(gif->Error);
      if (progress->Row(++done, rows)) return spi::kCancelled;
    }
  }

  // The LZW codes may name any index up to 2^code size - 1, whatever the table's length.
  picture->Header()->clrUsed = colors;
  picture->CoverIndices();
  if (transparent < 0) return spi::kOk;
  uint8_t alpha[256];
  for (int i = 0; i < 256; ++i) alpha[i] = i == transparent ? 0 : 255;
  return picture->ApplyPaletteAlpha(alpha);
}

}  // namespace

bool IsGifHead(const spi::Head& head) {
  return head.size >= 6 &&
         (std::memcmp(head.data, "GIF87a", 6) == 0 || std::memcmp(head.data, "GIF89a", 6) == 0);
}

int DecodeGif(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  spi::Head head = {data, std::min<size_t>(size, 6)};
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

}  // namespace gif
