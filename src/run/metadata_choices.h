// What a run does with each picture's metadata and its file time, as plain data: the job's
// keys (Metadata, ColorProfile, KeepFileTime: in a section, or in the global section as
// every section's default) and the command line's options (/meta:keep, /meta:strip,
// /srgb, /keeptime), which win over the keys.
#pragma once

#include <string>

struct MetadataChoices {
  bool strip = false;         // EXIF, XMP and IPTC left out; the colour profile kept
  bool toSrgb = false;        // the pixels converted to sRGB, no profile written
  bool keepFileTime = false;  // each output's last-write time is its input's
};

// The choices the command line made; a choice it did not make is left to the job.
struct MetadataOptions {
  bool stripGiven = false;
  bool strip = false;
  bool toSrgb = false;        // "/srgb" (there is no option back to Keep)
  bool keepFileTime = false;  // "/keeptime"
};

// The job keys, by name.
extern const char kMetadataKey[];      // "Metadata": "Keep" or "Strip"
extern const char kColorProfileKey[];  // "ColorProfile": "Keep" or "sRGB"
extern const char kKeepFileTimeKey[];  // "KeepFileTime": "1" or "0"

// A key's value, compared without case. False when it is none of the key's words (or the
// key is none of the above); `choices` is then untouched.
bool ParseMetadataChoice(const char* key, const std::wstring& value, MetadataChoices* choices);

// `choices` with the command line's choices laid over them.
MetadataChoices WithOptions(MetadataChoices choices, const MetadataOptions& options);

// Whether the job's key is read at all: a choice the command line made is not.
bool OptionDecides(const char* key, const MetadataOptions& options);
