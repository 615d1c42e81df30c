#include "job/profile_file.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A split line: the parts point into the line itself.
struct LineParts {
  int kind;
  const char* name;  // header name or key
  size_t nameLength;
  const char* value;  // the rest of a key line after its first "="
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The name as a whole, and without regard to ASCII letter case, is `wanted`. A name
// longer than its 255-byte buffer never matches, not even by a prefix.
bool NameMatches(const char* name, size_t length, const char* wanted) {
  if (length >= kProfileNameSize || strlen(wanted) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (LowerAscii(static_cast<unsigned char>(name[i])) !=
        LowerAscii(static_cast<unsigned char>(wanted[i])))
      return false;
  }
  return true;
}

// Copies at most size - 1 bytes of `text` (of `length` bytes) and fills the rest of the
// buffer with NUL bytes, as strncpy followed by a NUL at size - 1 does.
void CopyPadded(char* buffer, int size, const char* text, size_t length) {
  size_t room = static_cast<size_t>(size) - 1;
  if (length > room) length = room;
  memcpy(buffer, text, length);
  memset(buffer + length, 0, static_cast<size_t>(size) - length);
}

void CopyPadded(char* buffer, int size, const char* text) {
  CopyPadded(buffer, size, text, strnlen(text, static_cast<size_t>(size)));
}

// Splits a line of at most 1023 bytes without copying it.
void SplitLine(const char* line, LineParts* parts) {
  parts->name = line;
  parts->nameLength = 0;
  parts->value = line + strlen(line);
  if (line[0] == ';') {
    parts->kind = kProfileLineComment;
    return;
  }
  if (line[0] == '[') {
    const char* close = strchr(line + 1, ']');
    if (!close) {
      parts->kind = kProfileMalformedHeader;
      return;
    }
    const char* start = line + 1;
    while (start < close && IsBlank(*start)) ++start;
    const char* end = close;
    while (end > start && IsBlank(end[-1])) --end;
    parts->kind = kProfileLineHeader;
    parts->name = start;
    parts->nameLength = static_cast<size_t>(end - start);
    return;
  }
  const char* equals = strchr(line, '=');
  if (!equals) {
    parts->kind = kProfileLineOther;
    return;
  }
  const char* end = equals;
  while (end > line && IsBlank(end[-1])) --end;
  parts->kind = kProfileLineKey;
  parts->nameLength = static_cast<size_t>(end - line);
  parts->value = equals + 1;
}

// The value of the first held key line whose key is `key`, or null.
const char* FindValue(const ProfileFile* profile, const char* key) {
  for (const ProfileLine* line = profile->lines; line; line = line->next) {
    LineParts parts;
    SplitLine(line->text, &parts);
    if (parts.kind == kProfileLineKey && NameMatches(parts.name, parts.nameLength, key))
      return parts.value;
  }
  return nullptr;
}

// Appends a copy of `text` after `*tail` (or as the first line). 0, or -7 without memory.
int AppendLine(ProfileFile* profile, ProfileLine** tail, const char* text) {
  size_t length = strlen(text);
  ProfileLine* line =
      static_cast<ProfileLine*>(malloc(offsetof(ProfileLine, text) + length + 1));
  if (!line) return kProfileNoMemory;
  line->next = nullptr;
  memcpy(line->text, text, length + 1);
  if (*tail)
    (*tail)->next = line;
  else
    profile->lines = line;
  *tail = line;
  return kProfileOk;
}

// Copies the value of `key`, cut to 63 bytes, into `text`; false when the key is absent.
bool ReadNumberText(const ProfileFile* profile, const char* key,
                    char (&text)[kProfileNumberSize]) {
  const char* value = FindValue(profile, key);
  if (!value) return false;
  CopyPadded(text, kProfileNumberSize, value);
  return true;
}

}  // namespace

char* ProfileReadLine(char* buffer, int size, FILE* stream) {
  if (!buffer || size <= 0 || !stream) return nullptr;
  // With room for the NUL only, not a single byte can be read.
  if (size < 2 || !fgets(buffer, size, stream)) {
    buffer[0] = '\0';
    return nullptr;
  }
  // The line end goes as strtok with the delimiters "\n\r" would cut its first token.
  char* token = buffer + strspn(buffer, "\n\r");
  if (*token) token[strcspn(token, "\n\r")] = '\0';
  return buffer;
}

int ProfileClassifyLine(const char* line, char* sectionName, char* key, char* value) {
  if (!line || !sectionName || !key || !value) return kProfileBadArgument;
  char copy[kProfileLineSize];
  CopyPadded(copy, sizeof copy, line);
  key[0] = '\0';
  value[0] = '\0';
  LineParts parts;
  SplitLine(copy, &parts);
  if (parts.kind == kProfileLineHeader) {
    CopyPadded(sectionName, kProfileNameSize, parts.name, parts.nameLength);
  } else if (parts.kind == kProfileLineKey) {
    CopyPadded(key, kProfileNameSize, parts.name, parts.nameLength);
    CopyPadded(value, kProfileValueSize, parts.value);
  }
  return parts.kind;
}

namespace {

// Keeps the lines of `sectionName` that `readLine(buffer, size)` yields one by one.
template <typename ReadLine>
int LoadLines(ProfileFile* profile, const char* sectionName, ReadLine readLine) {
  bool inSection = false;  // under a header of the requested section
  ProfileLine* tail = nullptr;
  char line[kProfileLineSize];
  int result = kProfileOk;
  while (readLine(line, static_cast<int>(sizeof line))) {
    LineParts parts;
    SplitLine(line, &parts);
    if (parts.kind < 0) {
      result = parts.kind;
      break;
    }
    if (parts.kind == kProfileLineHeader) {
      inSection = NameMatches(parts.name, parts.nameLength, sectionName);
    } else if (inSection &&
               (parts.kind == kProfileLineComment || parts.kind == kProfileLineKey)) {
      // Without memory the line is left out and the load goes on.
      AppendLine(profile, &tail, line);
    }
  }
  return result;
}

void BeginLoad(ProfileFile* profile, const char* path, const char* sectionName) {
  CopyPadded(profile->path, kProfileNameSize, path);
  CopyPadded(profile->section, kProfileNameSize, sectionName);
  profile->modified = 0;
  profile->lines = nullptr;
}

}  // namespace

int ProfileLoadSection(ProfileFile* profile, const char* path, const char* sectionName) {
  if (!profile || !path || !sectionName) return kProfileBadArgument;
  // A cut name could load the wrong file or section: refuse what does not fit.
  if (strnlen(path, kProfileNameSize) >= kProfileNameSize ||
      strnlen(sectionName, kProfileNameSize) >= kProfileNameSize)
    return kProfileBadArgument;

  BeginLoad(profile, path, sectionName);
  FILE* file = fopen(path, "r");
  if (!file) return kProfileCannotOpen;
  int result = LoadLines(profile, sectionName,
                         [file](char* buffer, int size) { return ProfileReadLine(buffer, size, file) != nullptr; });
  fclose(file);
  return result;
}

char* ProfileReadTextLine(char* buffer, int size, ProfileText* text) {
  if (!buffer || size <= 0 || !text) return nullptr;
  buffer[0] = '\0';
  if (size < 2 || text->position >= text->size) return nullptr;
  // As fgets reads a file opened in text mode: CR LF reads as LF, and a Ctrl-Z ends the text.
  size_t room = static_cast<size_t>(size) - 1;
  size_t length = 0;
  const char* bytes = text->bytes;
  size_t at = text->position;
  while (length < room && at < text->size) {
    char c = bytes[at];
    if (c == '\x1A') {
      at = text->size;
      break;
    }
    if (c == '\r' && at + 1 < text->size && bytes[at + 1] == '\n') {
      ++at;
      c = '\n';
    }
    buffer[length++] = c;
    ++at;
    if (c == '\n') break;
  }
  if (text->encoding == TextEncoding::Utf8 && length == room && buffer[length - 1] != '\n') {
    // A piece cut by the buffer gives back the bytes of a character it would split.
    size_t whole = Utf8WholePrefix(buffer, length);
    if (whole > 0 && whole < length) {
      size_t back = length - whole;
      length = whole;
      // No CR LF pair lies in the bytes given back: they belong to one character.
      at -= back;
    }
  }
  text->position = at;
  if (length == 0) return nullptr;
  buffer[length] = '\0';
  char* token = buffer + strspn(buffer, "\n\r");
  if (*token) token[strcspn(token, "\n\r")] = '\0';
  return buffer;
}

int ProfileLoadSectionFromText(ProfileFile* profile, const char* bytes, size_t size,
                               TextEncoding encoding, const char* sectionName) {
  if (!profile || !bytes || !sectionName) return kProfileBadArgument;
  if (strnlen(sectionName, kProfileNameSize) >= kProfileNameSize) return kProfileBadArgument;
  BeginLoad(profile, "", sectionName);
  ProfileText text = {bytes, size, 0, encoding};
  return LoadLines(profile, sectionName,
                   [&text](char* buffer, int length) { return ProfileReadTextLine(buffer, length, &text) != nullptr; });
}

char* ProfileGetString(const ProfileFile* profile, const char* key, char* buffer, int size,
                       const char* defaultText) {
  if (!profile || !buffer || !defaultText || !key || size <= 0) return nullptr;
  CopyPadded(buffer, size, defaultText);
  const char* value = FindValue(profile, key);
  if (value) CopyPadded(buffer, size, value);
  return buffer;
}

int ProfileGetInt(const ProfileFile* profile, const char* key, int defaultValue) {
  if (!profile || !key) return defaultValue;
  char text[kProfileNumberSize];
  if (!ReadNumberText(profile, key, text)) return defaultValue;
  // atoi's reading (blanks, sign, digits), with a defined result past the int range.
  long number = strtol(text, nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

double ProfileGetDouble(const ProfileFile* profile, const char* key, double defaultValue) {
  if (!profile || !key) return defaultValue;
  char text[kProfileNumberSize];
  if (ReadNumberText(profile, key, text)) return strtod(text, nullptr);
  // An absent key gives the default as its "%f" text reads back. A text too long for the
  // 64-byte buffer belongs to a number so large that it reads back unchanged.
  int length = snprintf(text, sizeof text, "%f", defaultValue);
  if (!std::isfinite(defaultValue) || length < 0 || length >= kProfileNumberSize)
    return defaultValue;
  return strtod(text, nullptr);
}

int ProfileFlush(ProfileFile* profile) {
  if (!profile) return kProfileBadArgument;
  return kProfileOk;
}

int ProfileFreeLines(ProfileFile* profile) {
  if (!profile) return kProfileBadArgument;
  ProfileLine* line = profile->lines;
  while (line) {
    ProfileLine* next = line->next;
    free(line);
    line = next;
  }
  profile->lines = nullptr;
  return kProfileOk;
}
