// Bounded text handling for paths in the ANSI code page. Paths are scanned by character
// (CharNextA), so the second byte of a double-byte character (0x5C in 表, ソ, 能) is
// never taken for a backslash.
#pragma once

#include <cstddef>

// Copies `source` into `dest` of `size` bytes. False (and `dest` left untouched) when it
// does not fit with its NUL.
bool CopyText(char* dest, size_t size, const char* source);

// Appends `source` to the text in `dest` of `size` bytes. False (and `dest` left
// untouched) when the result would not fit with its NUL.
bool AppendText(char* dest, size_t size, const char* source);

// True when the last character of `text` is a backslash.
bool EndsInBackslash(const char* text);

// Appends one backslash unless the text already ends in one. False when there is no room.
bool AppendBackslashIfMissing(char* text, size_t size);

// The first and the last backslash character of `text`, or null.
const char* FindFirstBackslash(const char* text);
const char* FindLastBackslash(const char* text);

// The file name part of a path: the text after its last "\" or "/" and after a drive
// prefix such as "C:". The whole text when it has none of these.
const char* FileNamePart(const char* path);

// The last "." character of `name`, or null.
const char* FindLastDot(const char* name);

// The same for UTF-16 paths, where a backslash is always a character of its own.
#include <string>

// Where the file name part of `path` starts: after its last "\" or "/" and after a drive
// prefix such as "C:" (0 when it has none of these).
size_t FileNameStart(const std::wstring& path);

// Appends one backslash unless `path` already ends in one. False, and `path` untouched,
// when the result would not fit 260 UTF-16 units with the terminator.
bool AppendBackslashIfMissing(std::wstring* path);

// "folder\name (n).ext" for "folder\name.ext" ("name (n)" for a name without "."): the
// name an output takes when its own is taken.
std::wstring NumberedPath(const std::wstring& path, int number);

// The folder part of a full path, through its last backslash; empty when there is none.
std::wstring FolderPart(const std::wstring& path);

// The folder of the running program, with its trailing backslash, however long it is.
std::wstring ProgramFolder();
