// How the run tells files apart: a key that is the same for every spelling of one file.
#pragma once

#include <string>

// A path as the file system tells files apart. An existing file is named by its volume and
// file index, so that 8.3 names, other spellings of a drive and links to it meet; any
// other path by its full long form, letters folded to upper case as Windows folds them in
// file names (ordinal, without regard to case). Empty when it cannot be made.
std::string PathKey(const std::wstring& path);

// The key PathKey gives a file that does not exist yet, whether it exists or not: the full
// long form, folded to upper case. Empty when it cannot be made.
std::string LongPathKey(const std::wstring& path);
