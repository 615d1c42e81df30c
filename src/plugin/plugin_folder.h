// The plug-in folder as the decoder searches it.
#pragma once

#include <cstddef>

// Writes the folder to search into `dest` (`size` bytes), always ending in one
// backslash: null or empty gives ".\"; a folder that begins with a backslash gets "."
// put in front and is taken relative to the current folder; a trailing backslash
// (the last character, not the last byte) is kept, otherwise one is appended.
// False, and `dest` unusable, when the result does not fit.
bool NormalisePluginFolder(const char* folder, char* dest, size_t size);
