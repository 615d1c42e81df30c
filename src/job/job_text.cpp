#include "job/job_text.h"

namespace {

const int kTextSize = 1024;  // every text is read through a buffer this size

}  // namespace

JobText::~JobText() { ProfileFreeLines(&profile_); }

void JobText::Clear() { ProfileFreeLines(&profile_); }

int JobText::Load(const std::string& fileBytes, const char* name) {
  ProfileFreeLines(&profile_);
  size_t bom = 0;
  encoding_ = DetectTextEncoding(fileBytes.data(), fileBytes.size(), &bom);
  if (encoding_ == TextEncoding::Utf16Le || encoding_ == TextEncoding::Utf16Be) {
    std::string text = Utf8FromUtf16Bytes(fileBytes.data() + bom, fileBytes.size() - bom,
                                          encoding_ == TextEncoding::Utf16Be);
    return ProfileLoadSectionFromText(&profile_, text.data(), text.size(), encoding_, name);
  }
  return ProfileLoadSectionFromText(&profile_, fileBytes.data() + bom, fileBytes.size() - bom, encoding_, name);
}

std::string JobText::Get(const char* key, const char* defaultText) const {
  char text[kTextSize];
  ProfileGetString(&profile_, key, text, sizeof text, defaultText);
  return text;
}

int JobText::GetInt(const char* key, int defaultValue) const { return ProfileGetInt(&profile_, key, defaultValue); }

double JobText::GetDouble(const char* key, double defaultValue) const {
  return ProfileGetDouble(&profile_, key, defaultValue);
}
