// The job path from the command line.
#pragma once

#include <cstddef>

enum class JobPathResult {
  Found,    // `jobPath` holds the job path
  Missing,  // no token that could be a job path: show the usage
  TooLong,  // the job path does not fit `size`; `jobPath` holds as much as fits
};

// The command line is cut into tokens at blanks. A run between double quotes keeps its
// blanks and the quotes are dropped ("C:\My Jobs\a b.ini" is one token, as Windows passes
// a dropped file). The job path is the last non-empty token that does not begin with "-"
// or "/"; other tokens are passed over.
JobPathResult FindJobPath(const char* commandLine, char* jobPath, size_t size);

// The arguments part of a whole command line (GetCommandLineA): what follows the program
// name, quoted or not, and the blanks and tabs after it. The name is scanned by character;
// the start-up code's own cut (the lpCmdLine of WinMain) loses the arguments when an
// unquoted program path holds double-byte characters.
const char* CommandLineArguments(const char* fullCommandLine);
