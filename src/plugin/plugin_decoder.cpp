#include "plugin/plugin_decoder.h"

#include <cwchar>

#include "common/holders.h"
#include "plugin/plugin_set.h"

namespace {

const wchar_t kPluginKey[] = L"Software\\Tolvanik\\Susie\\Plug-in";

}  // namespace

void ReadPluginFolder(std::wstring* folder) {
  if (!folder) return;
  folder->clear();
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPluginKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  UniqueRegistryKey key(opened);
  // Room for a value of MAX_PATH units that was stored without its NUL, and for the NUL
  // added here: such a value is then found too long instead of being cut.
  wchar_t value[MAX_PATH + 2] = {};
  DWORD type = 0;
  DWORD bytes = sizeof(value) - sizeof(wchar_t);
  if (RegQueryValueExW(key.Get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
      ERROR_SUCCESS) {
    return;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return;
  // Registry text need not carry its NUL (and an odd last byte is no character).
  value[bytes / sizeof(wchar_t)] = L'\0';
  size_t length = std::wcslen(value);
  if (length >= MAX_PATH) return;
  if (type == REG_SZ) {
    folder->assign(value, length);
    return;
  }
  wchar_t expanded[MAX_PATH];
  DWORD units = ExpandEnvironmentStringsW(value, expanded, MAX_PATH);
  if (units == 0 || units > MAX_PATH) return;  // with its NUL
  folder->assign(expanded);
}

bool ViewerRecordsPluginFolder() {
  return RegGetValueW(HKEY_CURRENT_USER, kPluginKey, L"Path", RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

int DecodeWithPlugins(const wchar_t* pluginFolder, const wchar_t* imagePath, HLOCAL* headerHandleOut,
                      HLOCAL* pixelHandleOut, ProgressCallback progress, LONG_PTR userValue,
                      DecodeFailure* reason) {
  PluginSet plugins(pluginFolder);
  return plugins.Decode(imagePath, headerHandleOut, pixelHandleOut, progress, userValue, reason);
}

int WINAPI NoProgress(int, int, LONG_PTR) { return 0; }
