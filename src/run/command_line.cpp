#include "run/command_line.h"

#include <windows.h>

#include <cstring>

JobPathResult FindJobPath(const char* commandLine, char* jobPath, size_t size) {
  if (size == 0) return JobPathResult::TooLong;
  std::memset(jobPath, 0, size);
  JobPathResult result = JobPathResult::Missing;
  const char* p = commandLine ? commandLine : "";

  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;

    // One token: copied into `jobPath` unless it turns out to be an option.
    char first = '\0';
    bool quoted = false;
    bool tooLong = false;
    size_t length = 0;
    char token[1024];
    while (*p && (quoted || *p != ' ')) {
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      const char* next = CharNextA(p);
      size_t count = static_cast<size_t>(next - p);
      if (length == 0) first = *p;
      if (length + count < sizeof token && length + count < size) {
        std::memcpy(token + length, p, count);
        length += count;
      } else {
        tooLong = true;
      }
      p = next;
    }
    if (length == 0 || first == '-' || first == '/') continue;

    std::memset(jobPath, 0, size);
    std::memcpy(jobPath, token, length);
    result = tooLong ? JobPathResult::TooLong : JobPathResult::Found;
  }
  return result;
}

const char* CommandLineArguments(const char* fullCommandLine) {
  const char* p = fullCommandLine ? fullCommandLine : "";
  if (*p == '"') {
    // A quoted program name ends at its closing quote.
    p = CharNextA(p);
    while (*p && *p != '"') p = CharNextA(p);
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') p = CharNextA(p);
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}
