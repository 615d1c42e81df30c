#include "writers/colour_convert.h"

#include <lcms2.h>

#include <cstdint>
#include <cstring>

#include "common/holders.h"
#include "writers/dib_rows.h"

namespace {

struct ProfileTraits {
  using Type = cmsHPROFILE;
  static Type Invalid() { return nullptr; }
  static bool Close(Type profile) { return cmsCloseProfile(profile) != 0; }
};
using UniqueProfile = UniqueResource<ProfileTraits>;

struct TransformTraits {
  using Type = cmsHTRANSFORM;
  static Type Invalid() { return nullptr; }
  static bool Close(Type transform) {
    cmsDeleteTransform(transform);
    return true;
  }
};
using UniqueTransform = UniqueResource<TransformTraits>;

struct ToneCurveTraits {
  using Type = cmsToneCurve*;
  static Type Invalid() { return nullptr; }
  static bool Close(Type curve) {
    cmsFreeToneCurve(curve);
    return true;
  }
};
using UniqueToneCurve = UniqueResource<ToneCurveTraits>;

struct Primaries {
  uint16_t code;
  const char* name;
  cmsCIExyYTRIPLE rgb;
  cmsCIExyY white;
};

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyY kIlluminantC = {0.310, 0.316, 1.0};
const cmsCIExyY kDciWhite = {0.314, 0.351, 1.0};

// The colour primaries of ITU-T H.273 that are plain RGB chromaticities.
const Primaries kPrimaries[] = {
    {1, "BT.709", {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}}, kD65},
    {4, "BT.470 System M", {{0.670, 0.330, 1}, {0.210, 0.710, 1}, {0.140, 0.080, 1}}, kIlluminantC},
    {5, "BT.601 625", {{0.640, 0.330, 1}, {0.290, 0.600, 1}, {0.150, 0.060, 1}}, kD65},
    {6, "BT.601 525", {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, kD65},
    {7, "SMPTE 240M", {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, kD65},
    {8, "Generic film", {{0.681, 0.319, 1}, {0.243, 0.692, 1}, {0.145, 0.049, 1}}, kIlluminantC},
    {9, "BT.2020", {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, kD65},
    {11, "DCI-P3", {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, kDciWhite},
    {12, "Display P3", {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, kD65},
    {22, "EBU Tech. 3213", {{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}}, kD65},
};

// A transfer as a decoding curve of LittleCMS's parametric kinds: 1 is Y = X^g; 4 is
// Y = (aX + b)^g from X = d on, and Y = cX below.
struct Transfer {
  uint16_t code;
  const char* name;
  int curveType;
  double parameters[5];
};

const Transfer kTransfers[] = {
    {1, "BT.709", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {4, "gamma 2.2", 1, {2.2}},
    {5, "gamma 2.8", 1, {2.8}},
    {6, "BT.601", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {7, "SMPTE 240M", 4, {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0912}},
    {8, "linear", 1, {1.0}},
    {13, "sRGB", 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
    {14, "BT.2020", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
    {15, "BT.2020", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}},
};

const uint16_t kBt709Primaries = 1;
const uint16_t kSrgbTransfer = 13;

// The date a made profile carries in its header, always the same: LittleCMS would put
// the time of the run there, and the same picture must give the same bytes.
const uint8_t kMadeProfileDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01
const size_t kProfileDateOffset = 24;

std::string SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &bytes) || bytes < 128) return std::string();
  std::string saved(bytes, '\0');
  if (!cmsSaveProfileToMem(profile, &saved[0], &bytes)) return std::string();
  saved.resize(bytes);
  std::memcpy(&saved[kProfileDateOffset], kMadeProfileDate, sizeof(kMadeProfileDate));
  return saved;
}

bool SetDescription(cmsHPROFILE profile, const std::string& text) {
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  if (!description) return false;
  bool written = cmsMLUsetASCII(description, "en", "US", text.c_str()) &&
                 cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  return written;
}

// The sRGB curve, for the grey profile that grey pictures are converted to.
cmsToneCurve* SrgbCurve() {
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, srgb);
}

// Runs `transform` in place over rows of `width` pixels.
void TransformRows(cmsHTRANSFORM transform, BYTE* first, uint32_t width, uint32_t rows, uint32_t stride) {
  cmsDoTransformLineStride(transform, first, first, width, rows, stride, stride, 0, 0);
}

// A palette's entries in place, through `transform` (BGRA: an RGBQUAD's layout).
bool ConvertTable(cmsHTRANSFORM transform, RGBQUAD* table, uint32_t count) {
  if (count == 0) return true;
  TransformRows(transform, reinterpret_cast<BYTE*>(table), count, 1, count * 4);
  return true;
}

bool AllGrey(const RGBQUAD* table, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i].rgbRed != table[i].rgbGreen || table[i].rgbRed != table[i].rgbBlue) return false;
  }
  return true;
}

// A grey profile's picture: only a table of greys can be read through it; each grey goes
// through the profile to sRGB's grey curve and stays grey.
bool ConvertGreyTable(cmsHPROFILE source, RGBQUAD* table, uint32_t count) {
  if (!table || !AllGrey(table, count)) return false;
  UniqueToneCurve curve(SrgbCurve());
  if (!curve.Valid()) return false;
  UniqueProfile target(cmsCreateGrayProfile(cmsD50_xyY(), curve.Get()));
  if (!target.Valid()) return false;
  UniqueTransform transform(cmsCreateTransform(source, TYPE_GRAY_8, target.Get(), TYPE_GRAY_8,
                                               INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!transform.Valid()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    BYTE grey = table[i].rgbRed;
    cmsDoTransform(transform.Get(), &grey, &grey, 1);
    table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = grey;
  }
  return true;
}

cmsHTRANSFORM RgbTransform(cmsHPROFILE source, cmsHPROFILE srgb, cmsUInt32Number format) {
  cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (T_EXTRA(format)) flags |= cmsFLAGS_COPY_ALPHA;
  return cmsCreateTransform(source, format, srgb, format, INTENT_PERCEPTUAL, flags);
}

// The colour table of an indexed picture, writable, when it lies inside the header block.
RGBQUAD* WritableTable(const DibPicture& picture, void* headerBlock, SIZE_T headerBlockSize) {
  if (!picture.colors) return nullptr;
  SIZE_T offset = reinterpret_cast<const BYTE*>(picture.colors) - static_cast<const BYTE*>(headerBlock);
  uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(picture.colorCount) * sizeof(RGBQUAD);
  if (end > headerBlockSize) return nullptr;
  return reinterpret_cast<RGBQUAD*>(static_cast<BYTE*>(headerBlock) + offset);
}

bool StandardMasks(const DibPicture& picture) {
  return picture.channels[0].mask == 0x00FF0000 && picture.channels[1].mask == 0x0000FF00 &&
         picture.channels[2].mask == 0x000000FF;
}

}  // namespace

std::string ProfileFromColourCodes(const ColourCodes& colour) {
  if (!colour.present) return std::string();
  if (colour.primaries == kBt709Primaries && colour.transfer == kSrgbTransfer) return std::string();
  const Primaries* primaries = nullptr;
  for (const Primaries& p : kPrimaries) {
    if (p.code == colour.primaries) primaries = &p;
  }
  const Transfer* transfer = nullptr;
  for (const Transfer& t : kTransfers) {
    if (t.code == colour.transfer) transfer = &t;
  }
  if (!primaries || !transfer) return std::string();

  UniqueToneCurve curve(cmsBuildParametricToneCurve(nullptr, transfer->curveType, transfer->parameters));
  if (!curve.Valid()) return std::string();
  cmsToneCurve* curves[3] = {curve.Get(), curve.Get(), curve.Get()};
  UniqueProfile profile(cmsCreateRGBProfile(&primaries->white, &primaries->rgb, curves));
  if (!profile.Valid()) return std::string();

  std::string name = primaries->name;
  if (!(colour.primaries == 12 && colour.transfer == kSrgbTransfer)) {
    name += std::string(", ") + transfer->name + " transfer";
  }
  if (!SetDescription(profile.Get(), name)) return std::string();
  // Version 2, which every reader of embedded profiles takes (some ignore version 4).
  cmsSetProfileVersion(profile.Get(), 2.1);
  return SaveProfile(profile.Get());
}

const std::string* ProfileToEmbed(const PictureMetadata& metadata, std::string* made) {
  if (!metadata.icc.empty()) return &metadata.icc;
  *made = ProfileFromColourCodes(metadata.colour);
  return made->empty() ? nullptr : made;
}

bool ConvertToSrgb(const PictureMetadata& metadata, void* headerBlock, SIZE_T headerBlockSize,
                   void* pixelBlock, SIZE_T pixelBlockSize) {
  std::string made;
  const std::string* icc = ProfileToEmbed(metadata, &made);
  if (!icc) return true;

  if (!headerBlock || headerBlockSize < sizeof(BITMAPINFOHEADER) || !pixelBlock) return false;
  const auto* header = static_cast<const BITMAPINFOHEADER*>(headerBlock);
  if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > headerBlockSize) return false;
  DibPicture picture;
  if (!DescribePicture(headerBlock, pixelBlock, pixelBlockSize, &picture)) return false;

  UniqueProfile source(cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size())));
  if (!source.Valid()) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(source.Get());

  RGBQUAD* table = nullptr;
  const bool indexed = picture.bitCount <= 8;
  if (indexed) {
    table = WritableTable(picture, headerBlock, headerBlockSize);
    if (!table) return false;
  }
  if (space == cmsSigGrayData) return indexed && ConvertGreyTable(source.Get(), table, picture.colorCount);
  if (space != cmsSigRgbData) return false;

  cmsUInt32Number format = 0;
  if (indexed || picture.kind == RowKind::Bgrx ||
      (picture.kind == RowKind::Masked && picture.bitCount == 32 && StandardMasks(picture))) {
    format = TYPE_BGRA_8;
  } else if (picture.kind == RowKind::Bgr) {
    format = TYPE_BGR_8;
  } else {
    return false;  // 16-bit or unusual masks: no profile reads them
  }

  UniqueProfile srgb(cmsCreate_sRGBProfile());
  if (!srgb.Valid()) return false;
  UniqueTransform transform(RgbTransform(source.Get(), srgb.Get(), format));
  if (!transform.Valid()) return false;
  if (indexed) return ConvertTable(transform.Get(), table, picture.colorCount);
  TransformRows(transform.Get(), static_cast<BYTE*>(pixelBlock), picture.width, picture.height, picture.stride);
  return true;
}
