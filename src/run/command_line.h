// The job path from the command line.
#pragma once

#include <cstddef>
#include <string>

enum class JobPathResult {
  Found,    // `jobPath` holds the job path
  Missing,  // no token that could be a job path: show the usage
  TooLong,  // the job path has `limit` UTF-16 units or more; `jobPath` holds as much as fits
};

// The command line is cut into tokens at blanks. A run between double quotes keeps its
// blanks and the quotes are dropped ("C:\My Jobs\a b.ini" is one token, as Windows passes
// a dropped file). The job path is the last non-empty token that does not begin with "-"
// or "/"; other tokens are passed over. A cut path never ends inside a surrogate pair.
JobPathResult FindJobPath(const wchar_t* commandLine, std::wstring* jobPath, size_t limit = 1024);

// The arguments part of a whole command line (GetCommandLineW): what follows the program
// name, quoted or not, and the blanks and tabs after it.
const wchar_t* CommandLineArguments(const wchar_t* fullCommandLine);

// True when `text` is the ASCII `word`, letters compared without case: option names and
// values, and the values of the job's choice keys.
bool SameAsciiWord(const std::wstring& text, const wchar_t* word);

const int kMaxThreads = 64;

// A thread count as "/threads:N" and the job's "Threads" value give it: a whole number
// from 1 to 64 (digits only). False for any other text; `threads` is then untouched.
bool ParseThreads(const char* text, int* threads);
