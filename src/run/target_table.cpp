#include "run/target_table.h"

#include <cstring>

#include <windows.h>

#include "common/path_text.h"
#include "common/text_codec.h"

namespace {

const Target kTargets[] = {
    {"BMP", L"bmp", WriterKind::Bmp},
    {"PNG", L"png", WriterKind::Png},
    {"JPEG", L"jpg", WriterKind::Jpeg},
    {"JPG", L"jpg", WriterKind::Jpeg},
};

}  // namespace

const Target* FindTarget(const char* convertTo) {
  for (const Target& target : kTargets) {
    if (std::strcmp(convertTo, target.convertTo) == 0) return &target;
  }
  return nullptr;
}

const Target* FindTarget(const std::wstring& convertTo) {
  // The names are ASCII: the UTF-8 form of any other text matches none of them.
  return FindTarget(Utf8FromWide(convertTo).c_str());
}

bool BuildOutputPath(const std::wstring& outputFolder, const std::wstring& entry, const wchar_t* extension,
                     std::wstring* out) {
  std::wstring name = entry.substr(FileNameStart(entry));
  size_t dot = name.rfind(L'.');
  std::wstring path = outputFolder + name.substr(0, dot) + L"." + extension;
  if (path.size() >= MAX_PATH) return false;
  *out = path;
  return true;
}

bool ParseQuality(const char* text, int* quality) {
  int value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 100) return false;
  }
  if (p == text || *p != '\0' || value < 1) return false;
  *quality = value;
  return true;
}

bool ParseQuality(const std::wstring& text, int* quality) { return ParseQuality(Utf8FromWide(text).c_str(), quality); }
