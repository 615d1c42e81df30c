// The picture's colours through LittleCMS: the profile a set of colour code points
// describes, and the conversion of a picture's pixels to sRGB. Knows no file format.
#pragma once

#include <windows.h>

#include <string>

#include "common/picture_metadata.h"

// An ICC profile for the colour code points (ITU-T H.273) when they describe RGB primaries
// and a transfer that a profile can model; empty otherwise, and for sRGB itself (BT.709
// primaries with the sRGB transfer), which needs no profile.
std::string ProfileFromColourCodes(const ColourCodes& colour);

// The profile a written file carries: `metadata.icc`, or else the one made from
// `metadata.colour` (kept in `*made`); null when there is none.
const std::string* ProfileToEmbed(const PictureMetadata& metadata, std::string* made);

// Converts the picture's colours, in place, from its profile (metadata.icc, or the one
// metadata.colour describes) to sRGB: perceptual intent, black point compensation.
// A palette picture's table is converted, not its indices. True when converted or
// when there was nothing to convert (no profile); false when the profile cannot be
// used (then the pixels are unchanged and the caller keeps the profile).
bool ConvertToSrgb(const PictureMetadata& metadata, void* headerBlock, SIZE_T headerBlockSize,
                   void* pixelBlock, SIZE_T pixelBlockSize);
