#include "job/job_file.h"

#include <cstdio>
#include <cstring>

namespace {

const int kTextSize = 1024;  // every text accessor reads through a buffer this size

// Copies `text` into `dest` of `size` bytes, cut to size - 1 bytes.
void CopyCut(char* dest, size_t size, const char* text) {
  size_t length = strnlen(text, size - 1);
  memcpy(dest, text, length);
  dest[length] = '\0';
}

}  // namespace

JobFile::JobFile() : confType(), threads(), version(0), sections(0), jobPath(), openResult(-1) {
  threads[0] = '\n';  // no Threads key read
}

JobFile::~JobFile() { ProfileFreeLines(&profile); }

int JobFile::Open(const char* path) {
  // A path too long for jobPath is cut to 259 bytes, which the load refuses as too long.
  CopyCut(jobPath, sizeof jobPath, path ? path : "");
  ProfileFreeLines(&profile);
  openResult = ProfileLoadSection(&profile, path ? jobPath : nullptr, "global");
  if (openResult != 0) return 0;
  ProfileGetString(&profile, "ConfType", confType, sizeof confType, "うにゅ？");
  // A line feed never survives in a value: as the default it tells an absent key.
  ProfileGetString(&profile, "Threads", threads, sizeof threads, "\n");
  version = ProfileGetDouble(&profile, "Version", 0);
  sections = ProfileGetInt(&profile, "Sections", 1);
  return 1;
}

int JobFile::GetOpenResult() const { return openResult; }

const char* JobFile::GetConfType() const { return confType; }

const char* JobFile::GetThreads() const {
  return threads[0] == '\n' && threads[1] == '\0' ? nullptr : threads;
}

int JobFile::GetSections() const { return sections; }

int JobFile::SelectSection(int n) {
  if (n < 1 || n > 99) return 0;
  ProfileFlush(&profile);
  ProfileFreeLines(&profile);
  char name[16];
  snprintf(name, sizeof name, "Section%02d", n);
  // A section that cannot be loaded reads as an empty one: every accessor gives its default.
  ProfileLoadSection(&profile, jobPath, name);
  return 1;
}

int JobFile::GetFiles() { return ProfileGetInt(&profile, "Files", 0); }

void JobFile::GetBaseDirBy(char* out) {
  ProfileGetString(&profile, "BaseDirBy", out, kTextSize, "uni");
}

void JobFile::GetBaseDirReg(char* out) {
  ProfileGetString(&profile, "BaseDirReg", out, kTextSize, "");
}

void JobFile::GetConvertTo(char* out) { ReadTextInto("ConvertTo", "", out); }

void JobFile::GetQuality(char* out) { ReadTextInto("Quality", "90", out); }

void JobFile::GetFileEntry(int n, char* out) {
  char key[32];
  snprintf(key, sizeof key, "File%04d", n);
  ReadTextInto(key, "", out);
}

void JobFile::ReadTextInto(const char* key, const char* defaultText, char* out) {
  if (!out) return;
  char text[kTextSize];
  ProfileGetString(&profile, key, text, sizeof text, defaultText);
  memcpy(out, text, strlen(text) + 1);
}
