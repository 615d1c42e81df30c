#include "run/target_table.h"

#include <cstring>

#include "common/path_text.h"

namespace {

const Target kTargets[] = {
    {"BMP", "bmp", WriterKind::Bmp},
    {"PNG", "png", WriterKind::Png},
    {"JPEG", "jpg", WriterKind::Jpeg},
    {"JPG", "jpg", WriterKind::Jpeg},
};

}  // namespace

const Target* FindTarget(const char* convertTo) {
  for (const Target& target : kTargets) {
    if (std::strcmp(convertTo, target.convertTo) == 0) return &target;
  }
  return nullptr;
}

bool BuildOutputPath(const char* outputFolder, const char* entry, const char* extension, char* out,
                     size_t size) {
  const char* name = FileNamePart(entry);
  const char* dot = FindLastDot(name);
  size_t stemLength = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  size_t folderLength = std::strlen(outputFolder);
  size_t extensionLength = std::strlen(extension);
  if (folderLength + stemLength + 1 + extensionLength >= size) return false;

  char* p = out;
  std::memcpy(p, outputFolder, folderLength);
  p += folderLength;
  std::memcpy(p, name, stemLength);
  p += stemLength;
  *p++ = '.';
  std::memcpy(p, extension, extensionLength + 1);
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
