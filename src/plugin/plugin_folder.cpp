#include "plugin/plugin_folder.h"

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
