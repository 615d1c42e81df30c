#include "tiff_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tiffio.h>

#include "tiff_file.h"
#include "turn.h"

namespace iftiff {

namespace {

class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  // False when the bytes cannot be had (or exceed the pixel limit).
  bool Allocate(uint64_t bytes) {
    if (bytes == 0 || bytes > spi::kMaxPixelBytes) return false;
    std::free(data_);
    data_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    return data_ != nullptr;
  }
  uint8_t* Get() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
};

class RgbaImage {
 public:
  RgbaImage() { std::memset(&image_, 0, sizeof(image_)); }
  ~RgbaImage() {
    if (begun_) TIFFRGBAImageEnd(&image_);
  }
  RgbaImage(const RgbaImage&) = delete;
  RgbaImage& operator=(const RgbaImage&) = delete;
  bool Begin(TIFF* tif) {
    char message[1024];
    begun_ = TIFFRGBAImageBegin(&image_, tif, 1, message) != 0;
    return begun_;
  }
  TIFFRGBAImage* Get() { return &image_; }

 private:
  TIFFRGBAImage image_;
  bool begun_ = false;
};

enum class Kind { kGrey, kPalette, kRgb, kCmyk };

enum Alpha { kNoAlpha, kAssociated, kUnassociated };

// The first page as its tags describe it.
struct Layout {
  uint32_t width;
  uint32_t height;
  uint16_t bits;      // per sample
  uint16_t samples;   // per pixel
  bool separate;      // one plane per sample
  bool inverted;      // grey: 0 is white
  Kind kind;
  uint16_t colours;   // samples of the colour: 1, 3 or 4; an alpha sample follows them
  Alpha alpha;
  uint16_t orientation;
};

// One sample of a row of samples, `index` samples in; 16-bit samples are in the host's
// byte order (libtiff swaps them).
inline uint32_t Sample(const uint8_t* row, uint64_t index, uint16_t bits) {
  switch (bits) {
    case 8:
      return row[index];
    case 16: {
      uint16_t value;
      std::memcpy(&value, row + 2 * index, 2);
      return value;
    }
    default: {
      uint64_t bit = index * bits;
      unsigned shift = 8 - bits - static_cast<unsigned>(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

// A sample of any depth on the scale 0 to 255.
inline uint8_t ToByte(uint32_t value, uint16_t bits) {
  if (bits == 16) return static_cast<uint8_t>(value >> 8);
  if (bits == 8) return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(value * 255 / ((1u << bits) - 1));
}

// Straight from associated alpha, as readers of such files divide it out: a colour of
// alpha 0 is black.
inline uint8_t Unpremultiply(uint8_t value, uint8_t alpha) {
  if (alpha == 0) return 0;
  if (alpha == 255) return value;
  uint32_t straight = uint32_t{value} * 255 / alpha;
  return static_cast<uint8_t>(straight > 255 ? 255 : straight);
}

int ReadLayout(TIFF* tif, Layout* layout) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t photometric = 0, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return spi::kBrokenData;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return spi::kBrokenData;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  orientation = AppliedOrientation(tif);
  if (width == 0 || height == 0 || samples == 0) return spi::kBrokenData;
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) return spi::kUnknownFormat;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return spi::kUnknownFormat;
  *layout = Layout{width, height, bits, samples, planar == PLANARCONFIG_SEPARATE, false, Kind::kGrey, 1,
                   kNoAlpha, orientation};
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      layout->inverted = true;
      break;
    case PHOTOMETRIC_MINISBLACK:
      break;
    case PHOTOMETRIC_PALETTE:
      if (bits > 8) return spi::kUnknownFormat;
      layout->kind = Kind::kPalette;
      break;
    case PHOTOMETRIC_YCBCR:
      // Only JPEG-compressed YCbCr comes here: libjpeg hands it back as RGB.
      if (compression != COMPRESSION_JPEG || bits != 8) return spi::kUnknownFormat;
      if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return spi::kBrokenData;
      layout->kind = Kind::kRgb;
      layout->colours = 3;
      break;
    case PHOTOMETRIC_RGB:
      layout->kind = Kind::kRgb;
      layout->colours = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK) return spi::kUnknownFormat;
      layout->kind = Kind::kCmyk;
      layout->colours = 4;
      break;
    }
    default:
      return spi::kUnknownFormat;
  }
  if (samples < layout->colours) return spi::kBrokenData;
  uint16_t extras = 0;
  uint16_t* types = nullptr;
  if (layout->kind != Kind::kPalette && layout->kind != Kind::kCmyk && samples > layout->colours &&
      TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &types) && extras > 0 && types) {
    if (types[0] == EXTRASAMPLE_ASSOCALPHA) layout->alpha = kAssociated;
    if (types[0] == EXTRASAMPLE_UNASSALPHA) layout->alpha = kUnassociated;
  }
  return spi::kOk;
}

// The rows of one strip, or of one row of tiles, of every plane the picture needs.
class Bands {
 public:
  Bands(TIFF* tif, const Layout& layout, Messages* messages)
      : tif_(tif), layout_(layout), messages_(messages) {}

  // Sizes and buffers; kBrokenData when the tags disagree with libtiff's sizes.
  int Prepare();
  uint32_t Rows() const { return bandRows_; }
  // Reads the band that starts at `top`; its plane p's row r is at Row(p, r).
  int Read(uint32_t top);
  const uint8_t* Row(uint16_t plane, uint32_t row) const {
    return band_.Get() + (uint64_t{plane} * bandRows_ + row) * planeRowBytes_;
  }

 private:
  int ReadStrips(uint32_t top, uint32_t rows);
  int ReadTiles(uint32_t top, uint32_t rows);

  TIFF* tif_;
  const Layout& layout_;
  Messages* messages_;
  bool tiled_ = false;
  uint16_t planes_ = 1;         // planes read: 1, or the colour and alpha planes
  uint32_t bandRows_ = 0;       // rows per strip, or the tile length
  uint64_t planeRowBytes_ = 0;  // one row of one plane in the band
  uint32_t stripsPerPlane_ = 0;
  uint32_t tileWidth_ = 0;
  uint32_t tilesAcross_ = 0;
  uint64_t tileRowBytes_ = 0;
  uint64_t tileBytes_ = 0;
  Buffer band_;
  Buffer tile_;
};

int Bands::Prepare() {
  const Layout& l = layout_;
  uint16_t planeSamples = l.separate ? 1 : l.samples;
  uint16_t stored = l.separate ? l.samples : 1;
  planes_ = l.separate ? static_cast<uint16_t>(l.colours + (l.alpha != kNoAlpha ? 1 : 0)) : 1;
  tiled_ = TIFFIsTiled(tif_) != 0;
  if (!tiled_) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > l.height) rowsPerStrip = l.height;
    bandRows_ = rowsPerStrip;
    stripsPerPlane_ = (l.height - 1) / rowsPerStrip + 1;
    planeRowBytes_ = (uint64_t{l.width} * planeSamples * l.bits + 7) / 8;
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif_)) != planeRowBytes_) return spi::kBrokenData;
    if (TIFFNumberOfStrips(tif_) < uint64_t{stripsPerPlane_} * stored) return spi::kBrokenData;
  } else {
    uint32_t tileLength = 0;
    if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileLength) ||
        tileWidth_ == 0 || tileLength == 0)
      return spi::kBrokenData;
    uint64_t tileRowBits = uint64_t{tileWidth_} * planeSamples * l.bits;
    // Tiles are laid side by side in whole bytes.
    if (tileRowBits % 8 != 0) return spi::kUnknownFormat;
    tileRowBytes_ = tileRowBits / 8;
    tileBytes_ = tileRowBytes_ * tileLength;
    if (static_cast<uint64_t>(TIFFTileRowSize64(tif_)) != tileRowBytes_ ||
        static_cast<uint64_t>(TIFFTileSize64(tif_)) != tileBytes_)
      return spi::kBrokenData;
    tilesAcross_ = (l.width - 1) / tileWidth_ + 1;
    uint64_t tilesDown = (l.height - 1) / tileLength + 1;
    if (TIFFNumberOfTiles(tif_) < tilesAcross_ * tilesDown * stored) return spi::kBrokenData;
    bandRows_ = tileLength < l.height ? tileLength : l.height;
    planeRowBytes_ = tileRowBytes_ * tilesAcross_;
    if (!tile_.Allocate(tileBytes_)) return spi::kOutOfMemory;
  }
  if (!band_.Allocate(planeRowBytes_ * bandRows_ * planes_)) return spi::kOutOfMemory;
  return spi::kOk;
}

int Bands::Read(uint32_t top) {
  uint32_t rows = layout_.height - top < bandRows_ ? layout_.height - top : bandRows_;
  int result = tiled_ ? ReadTiles(top, rows) : ReadStrips(top, rows);
  if (result == spi::kOk && messages_->damaged) return spi::kBrokenData;
  return result;
}

int Bands::ReadStrips(uint32_t top, uint32_t rows) {
  uint32_t strip = top / bandRows_;
  tmsize_t want = static_cast<tmsize_t>(planeRowBytes_ * rows);
  for (uint16_t p = 0; p < planes_; ++p) {
    uint8_t* out = band_.Get() + uint64_t{p} * bandRows_ * planeRowBytes_;
    if (TIFFReadEncodedStrip(tif_, p * stripsPerPlane_ + strip, out, want) != want) return spi::kBrokenData;
  }
  return spi::kOk;
}

int Bands::ReadTiles(uint32_t top, uint32_t rows) {
  tmsize_t want = static_cast<tmsize_t>(tileBytes_);
  for (uint16_t p = 0; p < planes_; ++p) {
    for (uint32_t column = 0; column < tilesAcross_; ++column) {
      ttile_t tile = TIFFComputeTile(tif_, column * tileWidth_, top, 0, p);
      if (TIFFReadEncodedTile(tif_, tile, tile_.Get(), want) != want) return spi::kBrokenData;
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* out = band_.Get() + (uint64_t{p} * bandRows_ + r) * planeRowBytes_ + column * tileRowBytes_;
        std::memcpy(out, tile_.Get() + r * tileRowBytes_, static_cast<size_t>(tileRowBytes_));
      }
    }
  }
  return spi::kOk;
}

// The colour table of an 8-bit picture: grey levels or the file's colour map.
int FillTable(TIFF* tif, const Layout& layout, spi::DibPicture* picture, uint32_t entries) {
  spi::DibColor* table = picture->Colors();
  if (layout.kind == Kind::kGrey) {
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t level = static_cast<uint8_t>(i * 255 / (entries - 1));
      if (layout.inverted) level = static_cast<uint8_t>(255 - level);
      table[i] = spi::DibColor{level, level, level, 0};
    }
    return spi::kOk;
  }
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
    return spi::kBrokenData;
  // Some writers store 8-bit maps; a map with no entry above 255 is taken as one.
  bool wide = false;
  for (uint32_t i = 0; i < entries; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
  unsigned shift = wide ? 8 : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    table[i] = spi::DibColor{static_cast<uint8_t>(blue[i] >> shift), static_cast<uint8_t>(green[i] >> shift),
                             static_cast<uint8_t>(red[i] >> shift), 0};
  }
  return spi::kOk;
}

// One row of the band as pixels of the picture: indices, BGR or BGRA.
void ConvertRow(const Layout& l, const Bands& bands, uint32_t row, uint8_t* out) {
  const uint8_t* planes[5];
  for (uint16_t p = 0; p < 5; ++p) planes[p] = bands.Row(l.separate ? p : 0, row);
  auto get = [&](uint32_t x, uint16_t c) -> uint32_t {
    return l.separate ? Sample(planes[c], x, l.bits) : Sample(planes[0], uint64_t{x} * l.samples + c, l.bits);
  };
  bool alpha = l.alpha != kNoAlpha;
  for (uint32_t x = 0; x < l.width; ++x) {
    switch (l.kind) {
      case Kind::kPalette:
        *out++ = static_cast<uint8_t>(get(x, 0));
        break;
      case Kind::kGrey: {
        if (!alpha) {
          *out++ = static_cast<uint8_t>(l.bits == 16 ? get(x, 0) >> 8 : get(x, 0));
          break;
        }
        uint8_t level = ToByte(get(x, 0), l.bits);
        if (l.inverted) level = static_cast<uint8_t>(255 - level);
        uint8_t a = ToByte(get(x, 1), l.bits);
        if (l.alpha == kAssociated) level = Unpremultiply(level, a);
        out[0] = out[1] = out[2] = level;
        out[3] = a;
        out += 4;
        break;
      }
      case Kind::kRgb: {
        uint8_t r = ToByte(get(x, 0), l.bits), g = ToByte(get(x, 1), l.bits), b = ToByte(get(x, 2), l.bits);
        if (!alpha) {
          out[0] = b;
          out[1] = g;
          out[2] = r;
          out += 3;
          break;
        }
        uint8_t a = ToByte(get(x, 3), l.bits);
        if (l.alpha == kAssociated) {
          r = Unpremultiply(r, a);
          g = Unpremultiply(g, a);
          b = Unpremultiply(b, a);
        }
        out[0] = b;
        out[1] = g;
        out[2] = r;
        out[3] = a;
        out += 4;
        break;
      }
      case Kind::kCmyk: {
        // Ink on white: each colour is what its ink and the black ink leave of the light.
        unsigned light = 255 - ToByte(get(x, 3), l.bits);
        unsigned c = ToByte(get(x, 0), l.bits), m = ToByte(get(x, 1), l.bits), y = ToByte(get(x, 2), l.bits);
        out[0] = static_cast<uint8_t>(light - (y * light + 127) / 255);
        out[1] = static_cast<uint8_t>(light - (m * light + 127) / 255);
        out[2] = static_cast<uint8_t>(light - (c * light + 127) / 255);
        out += 3;
        break;
      }
    }
  }
}

// The picture's form: bits per pixel of the DIB and the entries of its table.
void PictureForm(const Layout& l, uint16_t* bitCount, uint32_t* entries) {
  *entries = 0;
  if (l.alpha != kNoAlpha && l.kind != Kind::kPalette && l.kind != Kind::kCmyk) {
    *bitCount = 32;
  } else if (l.kind == Kind::kGrey || l.kind == Kind::kPalette) {
    *bitCount = 8;
    *entries = l.bits >= 8 ? 256 : 1u << l.bits;
  } else {
    *bitCount = 24;
  }
}

// Lays `row` (stored row y) into the picture, through `turnRow` when it is turned.
class Placer {
 public:
  Placer(const spi::Turn& turn, uint32_t width, uint32_t height, uint32_t pixelBytes, spi::DibPicture* picture)
      : turn_(turn), width_(width), height_(height), pixelBytes_(pixelBytes), picture_(picture) {}
  bool Prepare() { return spi::IsStored(turn_) || line_.Allocate(uint64_t{width_} * pixelBytes_); }
  uint8_t* RowFor(uint32_t y) const { return spi::IsStored(turn_) ? picture_->RowFromTop(y) : line_.Get(); }
  void Place(uint32_t y) const {
    if (!spi::IsStored(turn_)) spi::PlaceRow(line_.Get(), y, width_, height_, pixelBytes_, turn_, picture_);
  }

 private:
  const spi::Turn& turn_;
  uint32_t width_;
  uint32_t height_;
  uint32_t pixelBytes_;
  spi::DibPicture* picture_;
  Buffer line_;
};

int DecodeSamples(TIFF* tif, const Layout& layout, Messages* messages, spi::DibPicture* picture,
                  spi::Progress* progress) {
  uint16_t bitCount = 0;
  uint32_t entries = 0;
  PictureForm(layout, &bitCount, &entries);
  const spi::Turn& turn = spi::TurnFor(layout.orientation);
  uint32_t width = layout.width, height = layout.height;
  int result = picture->Create(turn.transpose ? height : width, turn.transpose ? width : height, bitCount, entries);
  if (result != spi::kOk) return result;
  if (bitCount == 8) {
    result = FillTable(tif, layout, picture, entries);
    if (result != spi::kOk) return result;
  }
  Bands bands(tif, layout, messages);
  result = bands.Prepare();
  if (result != spi::kOk) return result;
  Placer placer(turn, width, height, bitCount / 8, picture);
  if (!placer.Prepare()) return spi::kOutOfMemory;
  if (progress->Row(0, height)) return spi::kCancelled;
  messages->decoding = true;
  for (uint32_t top = 0; top < height; top += bands.Rows()) {
    result = bands.Read(top);
    if (result != spi::kOk) return result;
    for (uint32_t r = 0; r < bands.Rows() && top + r < height; ++r) {
      ConvertRow(layout, bands, r, placer.RowFor(top + r));
      placer.Place(top + r);
      if (progress->Row(top + r + 1, height)) return spi::kCancelled;
    }
  }
  return spi::kOk;
}

// YCbCr that is not JPEG-compressed, subsampled or not: libtiff's RGBA reader converts it.
// Its rows come in the stored order (its own turning asked away) and are turned here.
int DecodeThroughRgba(TIFF* tif, uint16_t orientation, Messages* messages, spi::DibPicture* picture,
                      spi::Progress* progress) {
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return spi::kUnknownFormat;
  uint32_t width = 0, height = 0, rowsPerStrip = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return spi::kBrokenData;
  const spi::Turn& turn = spi::TurnFor(orientation);
  int result = picture->Create(turn.transpose ? height : width, turn.transpose ? width : height, 24, 0);
  if (result != spi::kOk) return result;
  // A strip or a row of tiles at a time.
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  }
  uint32_t bandRows = TIFFIsTiled(tif) ? tileLength : rowsPerStrip;
  if (bandRows == 0 || bandRows > height) bandRows = height;
  Buffer raster;
  if (!raster.Allocate(uint64_t{width} * bandRows * 4)) return spi::kOutOfMemory;
  RgbaImage image;
  messages->decoding = true;
  if (!image.Begin(tif)) return spi::kBrokenData;
  image.Get()->req_orientation = image.Get()->orientation;
  Placer placer(turn, width, height, 3, picture);
  if (!placer.Prepare()) return spi::kOutOfMemory;
  if (progress->Row(0, height)) return spi::kCancelled;
  for (uint32_t top = 0; top < height; top += bandRows) {
    uint32_t rows = height - top < bandRows ? height - top : bandRows;
    image.Get()->row_offset = static_cast<int>(top);
    image.Get()->col_offset = 0;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(raster.Get());
    if (!TIFFRGBAImageGet(image.Get(), pixels, width, rows) || messages->damaged) return spi::kBrokenData;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* in = pixels + size_t{width} * r;
      uint8_t* out = placer.RowFor(top + r);
      for (uint32_t x = 0; x < width; ++x, out += 3) {
        out[0] = static_cast<uint8_t>(TIFFGetB(in[x]));
        out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
        out[2] = static_cast<uint8_t>(TIFFGetR(in[x]));
      }
      placer.Place(top + r);
      if (progress->Row(top + r + 1, height)) return spi::kCancelled;
    }
  }
  return spi::kOk;
}

// The sides of TIFF tiles are multiples of this.
constexpr uint64_t kTileSideStep = 16;

// False for a tile wider or longer than the picture needs: its size rounded up to the step
// of tile sides. libtiff and the bands below hold whole tiles, so such a tile would take
// memory the picture never shows (a 1x1 picture with one 65536x16384 tile). Strips hold
// at most the picture's rows, whatever the file says.
bool TilesFitPicture(TIFF* tif) {
  if (!TIFFIsTiled(tif)) return true;
  uint32_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  auto roundedUp = [](uint32_t side) { return (uint64_t{side} + kTileSideStep - 1) / kTileSideStep * kTileSideStep; };
  return tileWidth <= roundedUp(width) && tileLength <= roundedUp(height);
}

}  // namespace

bool IsTiffHead(const spi::Head& head) {
  if (head.size < 4) return false;
  const uint8_t* d = head.data;
  return (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
         (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43));
}

int DecodeTiff(const uint8_t* data, size_t size, spi::DibPicture* picture, spi::Progress* progress) {
  if (!IsTiffHead(spi::Head{data, size})) return spi::kUnknownFormat;
  TiffInMemory tif(data, size);
  if (!tif.Get()) return tif.Failure();
  Messages& messages = *tif.Log();
  if (!TilesFitPicture(tif.Get())) return spi::kBrokenData;
  uint16_t photometric = 0, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif.Get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.Get(), TIFFTAG_COMPRESSION, &compression);
  orientation = AppliedOrientation(tif.Get());
  if (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG)
    return DecodeThroughRgba(tif.Get(), orientation, &messages, picture, progress);
  Layout layout;
  int result = ReadLayout(tif.Get(), &layout);
  if (result != spi::kOk) return result;
  return DecodeSamples(tif.Get(), layout, &messages, picture, progress);
}

}  // namespace iftiff
