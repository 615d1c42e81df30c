#include "plugin/plugin_decoder.h"

#include <cstring>

#include "common/holders.h"
#include "plugin/plugin_set.h"

namespace {

const char kPluginKey[] = "Software\\Tolvanik\\Susie\\Plug-in";

}  // namespace

void ReadPluginFolder(char* destination) {
  if (!destination) return;
  destination[0] = '\0';
  HKEY opened = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPluginKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  UniqueRegistryKey key(opened);
  char value[MAX_PATH] = {};
  DWORD length = sizeof(value);
  if (RegQueryValueExA(key.Get(), "Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &length) !=
      ERROR_SUCCESS) {
    return;
  }
  // The value is taken as text whatever its type, up to its first zero byte. Registry
  // data need not carry that zero: add it, cutting a text that fills the buffer to 259 bytes.
  if (length < sizeof(value)) {
    value[length] = '\0';
  } else {
    value[sizeof(value) - 1] = '\0';
  }
  std::memcpy(destination, value, std::strlen(value) + 1);
}

int DecodeWithPlugins(const char* pluginFolder, const char* imagePath, HLOCAL* headerHandleOut,
                      HLOCAL* pixelHandleOut, ProgressCallback progress, LONG userValue,
                      DecodeFailure* reason) {
  PluginSet plugins(pluginFolder);
  return plugins.Decode(imagePath, headerHandleOut, pixelHandleOut, progress, userValue, reason);
}

int WINAPI NoProgress(int, int, LONG) { return 0; }
