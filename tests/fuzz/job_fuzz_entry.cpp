#include "job_fuzz_entry.h"
#include "fuzz_check.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_codec.h"
#include "job/job_text.h"
#include "job/profile_file.h"


namespace {

// A key that holds "=" can never be a key of a line: every lookup of it is absent.
const char kAbsentKey[] = "no=key";

std::string g_path;

void RemoveInputFile() { unlink(g_path.c_str()); }

// The one file that every input is written to, made on first use.
const char* InputPath() {
  if (g_path.empty()) {
    // tools/fuzz-job names a scratch folder that it removes afterwards, memory-backed
    // where possible: every input is written and read many times.
    const char* folder = getenv("PELMORA_FUZZ_TMP");
    if (!folder || strlen(folder) > 200)
      folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char name[256];
    snprintf(name, sizeof name, "%s/pelmora-job-fuzz-XXXXXX", folder);
    int fd = mkstemp(name);
    CHECK(fd >= 0);
    close(fd);
    g_path = name;
    atexit(RemoveInputFile);
  }
  return g_path.c_str();
}

void WriteInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(InputPath(), "wb");
  CHECK(file);
  CHECK(fwrite(data, 1, size, file) == size);
  CHECK(fclose(file) == 0);
}

// The bytes after a leading "[" up to "]", a line end or a NUL: lets the fuzzer name the
// section that it loads.
std::string NameFromInput(const uint8_t* data, size_t size) {
  std::string name;
  for (size_t i = 1; i < size && i < 300; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == ']' || c == '\n' || c == '\r' || c == '\0') break;
    name += c;
  }
  return name;
}

// Whether `count` bytes at `bytes` all equal `fill`. Through memcmp, so that the check
// itself does not flood the fuzzer's comparison tracing.
bool AllBytesAre(const char* bytes, size_t count, char fill) {
  static char filled[kProfileValueSize + 8];
  memset(filled, fill, sizeof filled);
  return count <= sizeof filled && memcmp(bytes, filled, count) == 0;
}

// A text of at most size - 1 bytes, NUL-padded to `size`.
void CheckBuffer(const char* buffer, int size) {
  size_t length = strnlen(buffer, static_cast<size_t>(size));
  CHECK(length < static_cast<size_t>(size));
  CHECK(AllBytesAre(buffer + length, static_cast<size_t>(size) - length, '\0'));
}

// Separate arrays, so that AddressSanitizer's red zones lie around each buffer.
void CheckClassify(const char* line) {
  char section[kProfileNameSize] = "prev";
  char key[kProfileNameSize];
  char value[kProfileValueSize];
  int kind = ProfileClassifyLine(line, section, key, value);
  CHECK(kind == 0 || kind == 1 || kind == 3 || kind == 4 || kind == -6);
  CHECK(strnlen(section, sizeof section) < sizeof section);
  CHECK(strnlen(key, sizeof key) < sizeof key);
  CHECK(strnlen(value, sizeof value) < sizeof value);
  if (kind != 3) CHECK(key[0] == '\0' && value[0] == '\0');
  if (kind != 4) CHECK(strcmp(section, "prev") == 0);
}

void ReadAllLines(int size) {
  FILE* file = fopen(InputPath(), "rb");
  CHECK(file);
  char buffer[kProfileLineSize];
  while (ProfileReadLine(buffer, size, file)) {
    CHECK(strnlen(buffer, sizeof buffer) < static_cast<size_t>(size));
    if (size == kProfileLineSize) CheckClassify(buffer);
  }
  CHECK(buffer[0] == '\0');
  fclose(file);
}

void CheckGetters(const ProfileFile& profile) {
  // Every held line is a comment or a key line of one piece.
  const char* firstKey = nullptr;
  char key[kProfileNameSize], value[kProfileValueSize], section[kProfileNameSize];
  for (const ProfileLine* line = profile.lines; line; line = line->next) {
    CHECK(strlen(line->text) < kProfileLineSize);
    CHECK(!strchr(line->text, '\n'));
    int kind = ProfileClassifyLine(line->text, section, key, value);
    CHECK(kind == 1 || kind == 3);
    if (kind == 3 && !firstKey) firstKey = line->text;
  }

  // The first key line, when its key is not cut, is what a lookup of that key finds.
  if (firstKey) {
    ProfileClassifyLine(firstKey, section, key, value);
    if (strlen(key) < kProfileNameSize - 1) {
      char found[kProfileValueSize];
      CHECK(ProfileGetString(&profile, key, found, sizeof found, "\x01") == found);
      CHECK(strcmp(found, value) == 0);
      char number[kProfileNumberSize];
      ProfileGetString(&profile, key, number, sizeof number, "");
      long expected = strtol(number, nullptr, 10);
      if (expected > INT_MAX) expected = INT_MAX;
      if (expected < INT_MIN) expected = INT_MIN;
      CHECK(ProfileGetInt(&profile, key, 7) == expected);
      double asDouble = ProfileGetDouble(&profile, key, 7.5);
      double wanted = strtod(number, nullptr);
      CHECK(asDouble == wanted || (std::isnan(asDouble) && std::isnan(wanted)));
    }
  }

  const std::string longKey(300, 'k');
  const char* keys[] = {"ConfType", "Sections", "Files", "File0001", "", kAbsentKey,
                        longKey.c_str(), firstKey ? key : "Version"};
  const int sizes[] = {1, 2, 7, kProfileNumberSize, kProfileValueSize};
  for (const char* k : keys) {
    for (int size : sizes) {
      char buffer[kProfileValueSize];
      memset(buffer, 'Z', sizeof buffer);
      CHECK(ProfileGetString(&profile, k, buffer, size, "default text") == buffer);
      CheckBuffer(buffer, size);
      CHECK(AllBytesAre(buffer + size, sizeof buffer - static_cast<size_t>(size), 'Z'));
    }
    char untouched[4] = "abc";
    CHECK(!ProfileGetString(&profile, k, untouched, 0, "d"));
    CHECK(!ProfileGetString(&profile, k, untouched, -1, "d"));
    CHECK(strcmp(untouched, "abc") == 0);
    ProfileGetInt(&profile, k, -1);
    ProfileGetDouble(&profile, k, 1.0);
  }

  char absent[8];
  CHECK(strcmp(ProfileGetString(&profile, kAbsentKey, absent, sizeof absent, "dflt"), "dflt") == 0);
  CHECK(ProfileGetInt(&profile, kAbsentKey, INT_MIN) == INT_MIN);
  CHECK(ProfileGetDouble(&profile, kAbsentKey, 1e300) == 1e300);
  CHECK(ProfileGetDouble(&profile, kAbsentKey, -1e308) == -1e308);
  CHECK(std::isinf(ProfileGetDouble(&profile, kAbsentKey, HUGE_VAL)));
  CHECK(std::isnan(ProfileGetDouble(&profile, kAbsentKey, NAN)));
  CHECK(ProfileGetDouble(&profile, kAbsentKey, 0.25) == 0.25);
}

void CheckLoads(const uint8_t* data, size_t size) {
  const std::string fromInput = NameFromInput(data, size);
  const std::string name255(255, 's');
  const std::string name256(256, 's');
  const char* names[] = {"global", "Section01", "", name255.c_str(), name256.c_str(),
                         fromInput.c_str()};
  for (const char* name : names) {
    ProfileFile profile;
    int result = ProfileLoadSection(&profile, InputPath(), name);
    if (strlen(name) >= kProfileNameSize) {
      CHECK(result == -1);
      CHECK(!profile.lines && profile.path[0] == '\0' && profile.section[0] == '\0');
    } else {
      CHECK(result == 0 || result == -6);
      CHECK(strcmp(profile.path, InputPath()) == 0);
      CHECK(strcmp(profile.section, name) == 0);
    }
    CHECK(profile.modified == 0);
    CheckGetters(profile);
    CHECK(ProfileFlush(&profile) == 0);
    CHECK(ProfileFreeLines(&profile) == 0);
    CHECK(!profile.lines);
  }
}

void CheckText(const JobText& job, const char* key) {
  CHECK(job.Get(key, "").size() < kProfileValueSize);
}

void CheckJobText(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  JobText job;
  int result = job.Load(bytes, "global");
  CHECK(result == 0 || result == -6);
  CHECK(job.Get("ConfType", "").size() < kProfileValueSize);
  if (job.Encoding() == TextEncoding::Utf8) {
    // Every value of a UTF-8 file is whole characters: no line piece ends inside one.
    std::string confType = job.Get("ConfType", "");
    CHECK(Utf8WholePrefix(confType.data(), confType.size()) == confType.size() ||
          !IsValidUtf8(bytes.data(), bytes.size()));
  }
  job.GetInt("Sections", 1);

  const char* sections[] = {"Section01", "Section02", "Section99"};
  for (const char* name : sections) {
    result = job.Load(bytes, name);
    CHECK(result == 0 || result == -6);
    int files = job.GetInt("Files", 0);
    CheckText(job, "BaseDirBy");
    CheckText(job, "BaseDirReg");
    CheckText(job, "ConvertTo");
    CheckText(job, "Quality");
    for (int entry = 1; entry <= files && entry <= 16; ++entry) {
      char key[16];
      snprintf(key, sizeof key, "File%04d", entry);
      CheckText(job, key);
    }
  }
  job.Clear();
  CHECK(job.Get("Files", "none") == "none");
}

}  // namespace

void FuzzJobFile(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  ReadAllLines(kProfileLineSize);
  ReadAllLines(7);
  std::string whole(reinterpret_cast<const char*>(data), size);
  CheckClassify(whole.c_str());
  CheckLoads(data, size);
  CheckJobText(data, size);
}
