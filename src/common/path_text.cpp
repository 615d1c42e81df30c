#include "common/path_text.h"

#include <windows.h>

#include <cstring>

bool CopyText(char* dest, size_t size, const char* source) {
  size_t length = std::strlen(source);
  if (length >= size) return false;
  std::memcpy(dest, source, length + 1);
  return true;
}

bool AppendText(char* dest, size_t size, const char* source) {
  size_t used = std::strlen(dest);
  if (used >= size) return false;
  return CopyText(dest + used, size - used, source);
}

// Calls `visit(position)` for every character start of `text`.
template <typename Visit>
static void ForEachCharacter(const char* text, Visit visit) {
  for (const char* p = text; *p; p = CharNextA(p)) visit(p);
}

bool EndsInBackslash(const char* text) {
  const char* last = nullptr;
  ForEachCharacter(text, [&](const char* p) { last = p; });
  return last && *last == '\\';
}

bool AppendBackslashIfMissing(char* text, size_t size) {
  if (EndsInBackslash(text)) return true;
  return AppendText(text, size, "\\");
}

const char* FindFirstBackslash(const char* text) {
  for (const char* p = text; *p; p = CharNextA(p)) {
    if (*p == '\\') return p;
  }
  return nullptr;
}

const char* FindLastBackslash(const char* text) {
  const char* found = nullptr;
  ForEachCharacter(text, [&](const char* p) {
    if (*p == '\\') found = p;
  });
  return found;
}

const char* FileNamePart(const char* path) {
  const char* name = path;
  // A drive prefix ("C:") is two single-byte characters at the start.
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':') {
    name = path + 2;
  }
  ForEachCharacter(name, [&](const char* p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  });
  return name;
}

const char* FindLastDot(const char* name) {
  const char* found = nullptr;
  ForEachCharacter(name, [&](const char* p) {
    if (*p == '.') found = p;
  });
  return found;
}

size_t FileNameStart(const std::wstring& path) {
  size_t start = 0;
  // A drive prefix ("C:") is a letter and a colon at the start.
  if (path.size() >= 2 && path[1] == L':' && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
    start = 2;
  }
  for (size_t i = start; i < path.size(); ++i) {
    if (path[i] == L'\\' || path[i] == L'/') start = i + 1;
  }
  return start;
}

bool AppendBackslashIfMissing(std::wstring* path) {
  if (!path->empty() && path->back() == L'\\') return true;
  if (path->size() + 1 >= MAX_PATH) return false;
  path->push_back(L'\\');
  return true;
}

std::wstring ProgramFolder() {
  // Long enough for any path Windows gives a module.
  std::wstring program(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
  program.resize(length < program.size() ? length : 0);
  return FolderPart(program);
}

std::wstring FolderPart(const std::wstring& path) {
  size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::wstring NumberedPath(const std::wstring& path, int number) {
  size_t nameStart = FileNameStart(path);
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) dot = path.size();
  return path.substr(0, dot) + L" (" + std::to_wstring(number) + L")" + path.substr(dot);
}
