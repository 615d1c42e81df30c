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

// The full paths of the "*.spi" entries of `searchFolder` (PluginSearchFolder's folder),
// appended to `paths` in the order the folder search yields them.
void ListPluginFiles(const wchar_t* searchFolder, std::vector<std::wstring>* paths);
