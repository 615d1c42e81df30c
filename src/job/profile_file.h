// Reader for INI-style profile files, one section at a time. A load reads the whole
// file and keeps the comment lines and key lines of one named section; the getters then
// look keys up in those lines. Texts are bytes in the ANSI code page and are searched
// byte by byte; section names and keys match without regard to ASCII letter case.
//
// Results: 0 success, -1 a required argument is missing (or a path or section name of
// 256 bytes or more), -2 the file cannot be opened, -6 a header line without "]",
// -7 no memory for a held line.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/text_codec.h"

// Line kinds reported by ProfileClassifyLine.
enum {
  kProfileLineOther = 0,
  kProfileLineComment = 1,
  kProfileLineKey = 3,
  kProfileLineHeader = 4,
};

// Result codes.
enum {
  kProfileOk = 0,
  kProfileBadArgument = -1,
  kProfileCannotOpen = -2,
  kProfileMalformedHeader = -6,
  kProfileNoMemory = -7,
};

// Buffer sizes; each includes the terminating NUL.
enum {
  kProfileLineSize = 1024,    // one line read from the file
  kProfileNameSize = 256,     // path, section name, header name, key
  kProfileValueSize = 1024,   // the value of a key line
  kProfileNumberSize = 64,    // number text in the integer and floating getters
};

// One held line, allocated as a single block: the text follows the link.
struct ProfileLine {
  ProfileLine* next;
  char text[1];  // the line as read, without its line end; the block is sized for it
};

struct ProfileFile {
  char path[kProfileNameSize] = {};
  char section[kProfileNameSize] = {};
  int modified = 0;  // every load clears it; nothing in this reader sets it
  ProfileLine* lines = nullptr;  // owned, in file order
};

// Reads the next line of `stream` like fgets (at most size - 1 bytes, up to and including
// a line feed) and cuts it at its first CR or LF after any CR/LF bytes at its very start;
// a text made only of CR and LF bytes stays as it is. Returns `buffer`, or null (with
// `buffer` empty) when nothing could be read.
char* ProfileReadLine(char* buffer, int size, FILE* stream);

// Splits one line into `sectionName` (256 bytes, written only for a header), `key`
// (256 bytes) and `value` (1024 bytes); `key` and `value` are emptied for every kind but
// a key line. Only the first 1023 bytes of `line` are looked at. A header name or key
// longer than 255 bytes is stored cut to 255 bytes here; the load and the getters never
// match such a name. Returns the line kind, -6 for a header without "]", or -1 when a
// buffer is missing.
int ProfileClassifyLine(const char* line, char* sectionName, char* key, char* value);

// A whole profile text in memory, read line by line from `position`. The bytes are UTF-8
// or the ANSI code page, as `encoding` says.
struct ProfileText {
  const char* bytes;
  size_t size;
  size_t position;
  TextEncoding encoding;
};

// ProfileReadLine over a text in memory, reading it as fgets reads a file opened in text
// mode (CR LF as LF; a Ctrl-Z byte ends the text). A UTF-8 line cut by the buffer is cut
// before the character that would not fit whole, which then starts the next piece.
char* ProfileReadTextLine(char* buffer, int size, ProfileText* text);

// ProfileLoadSection over a text in memory (the profile's path stays empty). Returns 0,
// -1 (a missing argument or a section name of 256 bytes or more) or -6.
int ProfileLoadSectionFromText(ProfileFile* profile, const char* bytes, size_t size,
                               TextEncoding encoding, const char* sectionName);

// Loads the section `sectionName` of the file `path`. Does not release lines held
// before: call ProfileFreeLines first. Returns 0, -1 (nothing changed), -2 (no lines) or
// -6 (the lines before the malformed header are kept).
int ProfileLoadSection(ProfileFile* profile, const char* path, const char* sectionName);

// Writes the value of the first key line whose key is `key`, or `defaultText`, into
// `buffer`, cut to size - 1 bytes and NUL-padded to `size`. Returns `buffer`, or null
// (buffer untouched) when an argument is missing or `size` is 0 or less.
char* ProfileGetString(const ProfileFile* profile, const char* key, char* buffer, int size,
                       const char* defaultText);

// The value of `key` (cut to 63 bytes) converted as atoi does, saturated to the int
// range; `defaultValue` when the key is absent or an argument is missing.
int ProfileGetInt(const ProfileFile* profile, const char* key, int defaultValue);

// The value of `key` (cut to 63 bytes) converted as atof does; when the key is absent,
// `defaultValue` rounded to six decimal places as its "%f" text gives it.
double ProfileGetDouble(const ProfileFile* profile, const char* key, double defaultValue);

// Where a changed section would be written back; this reader never changes one, so it
// writes nothing. Returns 0, or -1 for a missing profile.
int ProfileFlush(ProfileFile* profile);

// Releases every held line. Returns 0, or -1 for a missing profile.
int ProfileFreeLines(ProfileFile* profile);
