// Shared pieces of the test plug-ins: the three entry points' declarations, a call log
// that tests read back, and the picture blocks the plug-ins hand out.
//
// The log: when the environment variable PELMORA_SPY_LOG names a file, every plug-in
// appends one line per call of interest, "<plug-in file name> <event> <details>\n".
// Tests set it with SetEnvironmentVariableA before calling the decoder.
#pragma once

#include <windows.h>

#include "support/dib_header.h"

// The interface's pointer-sized values are DWORD_PTR and LONG_PTR: 32 bits in a .spi,
// 64 bits in a .sph.
extern "C" {
int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength);
int WINAPI IsSupported(LPCSTR name, DWORD_PTR data);
int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR userValue);
}

typedef int(WINAPI* TestProgress)(int num, int denom, LONG_PTR data);

// GetPluginInfo's answer: 0 `version`, 1 `name`, 2 "*.tst", 3 "Test images"; 0 otherwise.
// Copies at most `bufferLength` bytes, NUL included when it fits.
int AnswerPluginInfo(int infoNumber, LPSTR buffer, int bufferLength, const char* version,
                     const char* name);

// Appends "<plug-in file name> <text>\n" to the log, if there is one.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the log already holds a line containing `text`.
bool LogContains(const char* text);

// The environment variable `name` equals `value`.
bool EnvironmentIs(const char* name, const char* value);

// True when the file can be opened for writing with no sharing: nobody holds it open.
bool FileIsFree(const char* path);

// A movable, zero-filled local block of `bytes` bytes holding `header` at its start.
HLOCAL HeaderBlock(const BITMAPINFOHEADER& header, SIZE_T bytes);
HLOCAL ZeroBlock(SIZE_T bytes);

// The test image format: "TESTIMG", one byte width, one byte height (both 1..255), then
// width x height RGB triples, rows top to bottom.
bool IsTestImage(const BYTE* data, DWORD length);

// Decodes a test image in memory into a bottom-up 24-bit DIB; calls `progress` before
// and after the rows (a non-zero answer stops with 1). 0, or the GetPicture error code.
int DecodeTestImage(const BYTE* data, LONG_PTR length, HLOCAL* info, HLOCAL* bits,
                    TestProgress progress, LONG_PTR userValue);

// Reads the first `wanted` bytes that IsSupported is shown: from memory, or from a file
// handle when `data` has no bits above its low 16 (the high word of a .spi's value).
// Returns the count copied into `out`.
DWORD ReadSupportedHead(DWORD_PTR data, BYTE* out, DWORD wanted);
