#include "job/job_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/holders.h"

namespace {

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  LARGE_INTEGER size;
  // A job file of a gigabyte is no job file; refusing it keeps the sizes below in range.
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > (1 << 30)) return false;
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!bytes->empty() && (!ReadFile(file.Get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) ||
                          read != bytes->size())) {
    return false;
  }
  return true;
}

}  // namespace

JobFile::JobFile() : threadsGiven(false), version(0), sections(0), openResult(-1) {}

JobFile::~JobFile() = default;

int JobFile::Load(const char* section) {
  text.Clear();
  if (jobPath.empty() || jobPath.size() >= MAX_PATH) return kProfileBadArgument;
  std::string bytes;
  if (!ReadWholeFile(jobPath, &bytes)) return kProfileCannotOpen;
  return text.Load(bytes, section);
}

int JobFile::Open(const std::wstring& path) {
  jobPath = path;
  openResult = Load("global");
  if (openResult != 0) return 0;
  confType = ReadText("ConfType", "うにゅ？");
  // A line feed never survives in a value: as the default it tells an absent key.
  std::wstring threadsText = ReadText("Threads", "\n");
  threadsGiven = threadsText != L"\n";
  threads = threadsGiven ? threadsText : std::wstring();
  version = text.GetDouble("Version", 0);
  sections = text.GetInt("Sections", 1);
  onError = ReadText("OnError", "Stop");
  globalTexts.clear();
  for (const char* key : {"Metadata", "ColorProfile", "KeepFileTime"}) {
    std::wstring value;
    if (GetSectionText(key, &value)) globalTexts[key] = value;
  }
  return 1;
}

const std::wstring* JobFile::GetGlobalText(const char* key) const {
  auto found = globalTexts.find(key);
  return found == globalTexts.end() ? nullptr : &found->second;
}

bool JobFile::GetSectionText(const char* key, std::wstring* value) {
  // A line feed never survives in a value: as the default it tells an absent key.
  std::wstring text = ReadText(key, "\n");
  if (text == L"\n") return false;
  *value = text;
  return true;
}

int JobFile::GetOpenResult() const { return openResult; }

const std::wstring& JobFile::GetConfType() const { return confType; }

const std::wstring* JobFile::GetThreads() const { return threadsGiven ? &threads : nullptr; }

int JobFile::GetSections() const { return sections; }

const std::wstring& JobFile::GetOnError() const { return onError; }

int JobFile::SelectSection(int n) {
  if (n < 1 || n > 99) return 0;
  char name[16];
  snprintf(name, sizeof name, "Section%02d", n);
  // A section that cannot be loaded reads as an empty one: every accessor gives its default.
  Load(name);
  return 1;
}

int JobFile::GetFiles() { return text.GetInt("Files", 0); }

std::wstring JobFile::GetBaseDirBy() { return ReadText("BaseDirBy", "uni"); }

std::wstring JobFile::GetBaseDirReg() { return ReadText("BaseDirReg", ""); }

std::wstring JobFile::GetConvertTo() { return ReadText("ConvertTo", ""); }

std::wstring JobFile::GetQuality() { return ReadText("Quality", "90"); }

std::wstring JobFile::GetFileEntry(int n) {
  char key[32];
  snprintf(key, sizeof key, "File%04d", n);
  return ReadText(key, "");
}

std::wstring JobFile::ReadText(const char* key, const char* defaultText) {
  std::string value = text.Get(key, defaultText);
  // The defaults are the program's own texts, which are in the ANSI code page.
  bool isDefault = value == defaultText;
  return WideFromFileText(value, isDefault ? TextEncoding::Ansi : text.Encoding());
}
