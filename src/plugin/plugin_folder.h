// The plug-in folder as the decoder searches it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Writes the folder to search into `dest` (`size` UTF-16 units), always ending in one
// backslash: null or empty gives ".\"; a folder that begins with a backslash gets "."
// put in front and is taken relative to the current folder; a trailing backslash is
// kept, otherwise one is appended. False, and `dest` unusable, when the result does not
// fit.
bool NormalisePluginFolder(const wchar_t* folder, wchar_t* dest, size_t size);

// NormalisePluginFolder's folder made a full path (a relative one taken from the current
// folder), still ending in one backslash. Plug-ins are loaded from this folder: the
// loader looks for a plug-in's own DLLs beside it only when handed a full path. False,
// and `dest` unusable, when the full path does not fit `size` units.
bool PluginSearchFolder(const wchar_t* folder, wchar_t* dest, size_t size);

// The two kinds of plug-in: "*.spi" files are 32-bit DLLs, run by the 32-bit host;
// "*.sph" files are 64-bit (x64) DLLs, run by the 64-bit host. The 32-bit program takes
// the first kind only, the 64-bit program both.
enum class PluginKind { Bits32 = 0, Bits64 = 1 };
const int kPluginKinds = 2;

// The kind a plug-in file's name gives it: ".sph" (any case) is 64-bit, anything else
// (".spi") 32-bit.
PluginKind PluginKindOf(const std::wstring& path);

// Whether the file at `path` is a PE image for the machine of `kind` (i386 for Bits32,
// AMD64 for Bits64). False when it cannot be read or is no PE image: such a file would
// not load in that kind's host either.
bool PluginMachineMatches(const std::wstring& path, PluginKind kind);

// The longest search pattern ListPluginFiles puts behind the folder ("*.spi").
const size_t kPluginPatternLength = 5;

// The full paths of the plug-in files of `searchFolder` (PluginSearchFolder's folder) that
// this program takes ("*.spi"; in the 64-bit program "*.spi" and "*.sph" together),
// appended to `paths` in the order the folder search yields them.
void ListPluginFiles(const wchar_t* searchFolder, std::vector<std::wstring>* paths);
