#include "writers/colour_convert.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A profile LittleCMS makes, as bytes: a grey one with gamma 2.2, or sRGB.
std::string SavedProfile(cmsHPROFILE profile) {
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(profile, nullptr, &bytes);
  std::string saved(bytes, '\0');
  cmsSaveProfileToMem(profile, &saved[0], &bytes);
  cmsCloseProfile(profile);
  return saved;
}

std::string GreyProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  std::string saved = SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return saved;
}

// A picture as the writers get it: the header block (header and table) and the pixels.
struct Picture {
  std::vector<BYTE> header;
  std::vector<BYTE> pixels;
};

Picture MakePicture(LONG width, LONG height, WORD bits, const std::vector<RGBQUAD>& table) {
  Picture p;
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biClrUsed = static_cast<DWORD>(table.size());
  p.header.resize(sizeof(h) + table.size() * sizeof(RGBQUAD));
  std::memcpy(p.header.data(), &h, sizeof(h));
  if (!table.empty()) std::memcpy(p.header.data() + sizeof(h), table.data(), table.size() * sizeof(RGBQUAD));
  uint32_t stride = ((width * bits + 31) / 32) * 4;
  p.pixels.resize(stride * height);
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<BYTE>(i * 37 + 11);
  return p;
}

bool Convert(const PictureMetadata& metadata, Picture* p) {
  return ConvertToSrgb(metadata, p->header.data(), p->header.size(), p->pixels.data(), p->pixels.size());
}

TEST(ColourConvert, ProfilesFromColourCodes) {
  struct Case {
    const char* name;
    uint16_t primaries, transfer;
    bool profile;
  };
  const Case cases[] = {
      {"display_p3", 12, 13, true},     {"bt2020_bt709_curve", 9, 1, true}, {"bt709_gamma22", 1, 4, true},
      {"dci_p3_linear", 11, 8, true},   {"srgb_itself", 1, 13, false},      {"unspecified_primaries", 2, 13, false},
      {"unspecified_transfer", 12, 2, false}, {"pq", 9, 16, false},         {"hlg", 9, 18, false},
      {"reserved_primaries", 3, 13, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColourCodes codes;
    codes.present = true;
    codes.primaries = c.primaries;
    codes.transfer = c.transfer;
    std::string icc = ProfileFromColourCodes(codes);
    EXPECT_EQ(!icc.empty(), c.profile);
    if (icc.empty()) continue;
    EXPECT_EQ(icc.compare(36, 4, "acsp"), 0);
    EXPECT_EQ(icc[8], 2) << "a version 2 profile";
    EXPECT_EQ(icc, ProfileFromColourCodes(codes)) << "the same codes give the same bytes";
    cmsHPROFILE opened = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
    cmsCloseProfile(opened);
  }
  ColourCodes absent;
  absent.primaries = 12;
  absent.transfer = 13;
  EXPECT_TRUE(ProfileFromColourCodes(absent).empty());
}

// Whenever the profile cannot be used the picture stays as it was and the answer is false;
// with no profile at all there is nothing to do, which is a success.
TEST(ColourConvert, UnusableProfilesLeaveThePictureAlone) {
  std::string srgb = SavedProfile(cmsCreate_sRGBProfile());
  std::string broken = srgb.substr(0, 200);
  std::vector<RGBQUAD> colours = {{10, 20, 30, 0}, {200, 100, 50, 0}};
  struct Case {
    const char* name;
    std::string icc;
    WORD bits;
    std::vector<RGBQUAD> table;
    bool converted;
  };
  const Case cases[] = {
      {"no_profile", "", 24, {}, true},
      {"broken_profile", broken, 24, {}, false},
      {"grey_profile_on_colour_pixels", GreyProfile(), 24, {}, false},
      {"grey_profile_on_a_colour_table", GreyProfile(), 8, colours, false},
      {"rgb_profile_on_16_bit_pixels", srgb, 16, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = MakePicture(5, 3, c.bits, c.table);
    const Picture before = p;
    PictureMetadata metadata;
    metadata.icc = c.icc;
    EXPECT_EQ(Convert(metadata, &p), c.converted);
    EXPECT_EQ(p.header, before.header);
    EXPECT_EQ(p.pixels, before.pixels);
  }
}

// A table of greys read through a grey profile stays a table of greys (each its sRGB grey);
// the indices are not touched.
TEST(ColourConvert, GreyTableThroughGreyProfileStaysGrey) {
  std::vector<RGBQUAD> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  Picture p = MakePicture(8, 2, 8, ramp);
  const Picture before = p;
  PictureMetadata metadata;
  metadata.icc = GreyProfile();
  ASSERT_TRUE(Convert(metadata, &p));
  EXPECT_EQ(p.pixels, before.pixels);
  const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(p.header.data() + sizeof(BITMAPINFOHEADER));
  int changed = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(table[i].rgbRed, table[i].rgbGreen);
    EXPECT_EQ(table[i].rgbRed, table[i].rgbBlue);
    if (table[i].rgbRed != i) ++changed;
  }
  EXPECT_GT(changed, 0) << "gamma 2.2 is not the sRGB curve";
  EXPECT_EQ(table[0].rgbRed, 0);
  EXPECT_EQ(table[255].rgbRed, 255);
}

}  // namespace
