#include "plugin/plugin_folder.h"

#include <windows.h>

#include "common/path_text.h"

bool NormalisePluginFolder(const char* folder, char* dest, size_t size) {
  if (!folder) return CopyText(dest, size, ".\\");
  if (size == 0) return false;
  dest[0] = '\0';
  if (folder[0] == '\0' || folder[0] == '\\') {
    if (!CopyText(dest, size, ".")) return false;
  }
  return AppendText(dest, size, folder) && AppendBackslashIfMissing(dest, size);
}

bool PluginSearchFolder(const char* folder, char* dest, size_t size) {
  char normalised[1024];
  if (!NormalisePluginFolder(folder, normalised, sizeof(normalised))) return false;
  if (size == 0 || size > MAXDWORD) return false;
  DWORD length = GetFullPathNameA(normalised, static_cast<DWORD>(size), dest, nullptr);
  return length != 0 && length < size;
}
