// The one place that converts text between UTF-16 (what the program holds inside), UTF-8
// and the ANSI code page (what job files, plug-ins and older files speak). Nothing else
// calls MultiByteToWideChar or WideCharToMultiByte. The byte-level functions (encoding
// choice, UTF-8 checks, UTF-16 bytes to UTF-8) use no Windows function.
#pragma once

#include <cstddef>
#include <string>

// How a job file's bytes are to be read.
enum class TextEncoding {
  Ansi,     // the ANSI code page of the running Windows (Shift-JIS on a Japanese one)
  Utf8,
  Utf16Le,
  Utf16Be,
};

// The encoding of a whole file, chosen once: a UTF-8 byte order mark (EF BB BF), a UTF-16
// one (FF FE little-endian, FE FF big-endian), else UTF-8 when every byte sequence is
// valid UTF-8 and at least one byte is 0x80 or above, else the ANSI code page.
// `bomBytes` (when given) receives the length of the byte order mark found (0, 2 or 3).
TextEncoding DetectTextEncoding(const char* bytes, size_t size, size_t* bomBytes = nullptr);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// at the end.
bool IsValidUtf8(const char* bytes, size_t size);

// UTF-16 bytes (without their byte order mark) as UTF-8. A lone surrogate becomes U+FFFD;
// an odd last byte is dropped.
std::string Utf8FromUtf16Bytes(const char* bytes, size_t size, bool bigEndian);

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);

// Text read from a file of `encoding` (after Utf8FromUtf16Bytes for the UTF-16 kinds,
// which leaves UTF-8): UTF-8 for Utf8, Utf16Le and Utf16Be, the ANSI code page for Ansi.
std::wstring WideFromFileText(const std::string& text, TextEncoding encoding);

// The ANSI form of `text`; a character the code page cannot hold becomes "?". `exact`
// (when given) tells whether converting back gives `text` itself: no "?" put in, no
// best-fit replacement such as "é" for "e".
std::string AnsiFromWide(const std::wstring& text, bool* exact = nullptr);

// True when `text` has an exact ANSI form (AnsiFromWide's `exact`).
bool FitsAnsiCodePage(const std::wstring& text);

// The length of the longest start of UTF-8 `bytes` (at most `size` bytes) that does not
// end inside a character. Bytes that start no valid sequence count as characters of their
// own.
size_t Utf8WholePrefix(const char* bytes, size_t size);
