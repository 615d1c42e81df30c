// What a section's "ConvertTo" names: the output file's extension and its writer; and the
// output file name built from an entry.
#pragma once

#include <cstddef>
#include <string>

#include "writers/writer_kind.h"

struct Target {
  const char* convertTo;  // "BMP", "PNG", "JPEG", "JPG"
  const wchar_t* extension;  // "bmp", "png", "jpg"
  WriterKind writer;
};

// The target whose name equals `convertTo` whole and case-sensitively; null for any other
// text ("png", "PNG " and the empty text included).
const Target* FindTarget(const char* convertTo);
const Target* FindTarget(const std::wstring& convertTo);

// The output path of an entry: `outputFolder` (ending in a backslash), the entry's file
// name (after its last "\" or "/" and after a drive prefix) up to its last ".", then "."
// and `extension`. False when it does not fit 260 UTF-16 units with the terminator; `out`
// is then untouched.
bool BuildOutputPath(const std::wstring& outputFolder, const std::wstring& entry, const wchar_t* extension,
                     std::wstring* out);

// The JPEG quality of a section's "Quality" text: a whole number from 1 to 100 (digits
// only). False for any other text; `quality` is then untouched.
bool ParseQuality(const char* text, int* quality);
bool ParseQuality(const std::wstring& text, int* quality);
const int kDefaultQuality = 90;
