#include "run/metadata_choices.h"

#include <cstring>

#include "run/command_line.h"

const char kMetadataKey[] = "Metadata";
const char kColorProfileKey[] = "ColorProfile";
const char kKeepFileTimeKey[] = "KeepFileTime";

namespace {

// One of two words: `*chosen` true for `yes`, false for `no`.
bool EitherWord(const std::wstring& value, const wchar_t* no, const wchar_t* yes, bool* chosen) {
  if (SameAsciiWord(value, no)) {
    *chosen = false;
    return true;
  }
  if (SameAsciiWord(value, yes)) {
    *chosen = true;
    return true;
  }
  return false;
}

}  // namespace

bool ParseMetadataChoice(const char* key, const std::wstring& value, MetadataChoices* choices) {
  if (std::strcmp(key, kMetadataKey) == 0) return EitherWord(value, L"Keep", L"Strip", &choices->strip);
  if (std::strcmp(key, kColorProfileKey) == 0) return EitherWord(value, L"Keep", L"sRGB", &choices->toSrgb);
  if (std::strcmp(key, kKeepFileTimeKey) == 0) return EitherWord(value, L"0", L"1", &choices->keepFileTime);
  return false;
}

MetadataChoices WithOptions(MetadataChoices choices, const MetadataOptions& options) {
  if (options.stripGiven) choices.strip = options.strip;
  if (options.toSrgb) choices.toSrgb = true;
  if (options.keepFileTime) choices.keepFileTime = true;
  return choices;
}

bool OptionDecides(const char* key, const MetadataOptions& options) {
  if (std::strcmp(key, kMetadataKey) == 0) return options.stripGiven;
  if (std::strcmp(key, kColorProfileKey) == 0) return options.toSrgb;
  if (std::strcmp(key, kKeepFileTimeKey) == 0) return options.keepFileTime;
  return false;
}
