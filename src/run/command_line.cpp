#include "run/command_line.h"

JobPathResult FindJobPath(const wchar_t* commandLine, std::wstring* jobPath, size_t limit) {
  jobPath->clear();
  JobPathResult result = JobPathResult::Missing;
  const wchar_t* p = commandLine ? commandLine : L"";

  while (*p) {
    while (*p == L' ') ++p;
    if (!*p) break;

    // One token: taken as the job path unless it turns out to be an option.
    bool quoted = false;
    std::wstring token;
    while (*p && (quoted || *p != L' ')) {
      if (*p == L'"') {
        quoted = !quoted;
      } else {
        token.push_back(*p);
      }
      ++p;
    }
    if (token.empty() || token[0] == L'-' || token[0] == L'/') continue;

    result = token.size() < limit ? JobPathResult::Found : JobPathResult::TooLong;
    if (result == JobPathResult::TooLong) {
      size_t keep = limit > 0 ? limit - 1 : 0;
      if (keep > 0 && token[keep - 1] >= 0xD800 && token[keep - 1] <= 0xDBFF) --keep;
      token.resize(keep);
    }
    *jobPath = token;
  }
  return result;
}

const wchar_t* CommandLineArguments(const wchar_t* fullCommandLine) {
  const wchar_t* p = fullCommandLine ? fullCommandLine : L"";
  if (*p == L'"') {
    // A quoted program name ends at its closing quote.
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

bool ParseThreads(const char* text, int* threads) {
  int value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kMaxThreads) return false;
  }
  if (p == text || *p != '\0' || value < 1) return false;
  *threads = value;
  return true;
}

bool SameAsciiWord(const std::wstring& text, const wchar_t* word) {
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  size_t i = 0;
  for (; i < text.size() && word[i]; ++i) {
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return i == text.size() && !word[i];
}
