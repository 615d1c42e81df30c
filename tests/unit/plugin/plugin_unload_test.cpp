// A host loads and releases the plug-ins for every image: a plug-in that keeps anything of
// the process's after its unload (here: thread-local storage slots, of which a process has
// about a thousand) ends a long job. Every plug-in we ship must give back what it takes.
// ifheif imports libheif, which cannot: the plug-in keeps it loaded, so it takes its slots
// once.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/test_folder.h"

namespace {

// Free thread-local storage slots of this process: all are taken, counted and released.
int FreeTlsSlots() {
  std::vector<DWORD> slots;
  for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
  for (DWORD slot : slots) TlsFree(slot);
  return static_cast<int>(slots.size());
}

std::vector<std::string> PluginsIn(const std::string& folder) {
  std::vector<std::string> paths;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "*" + kPluginExtension).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return paths;
  do {
    paths.push_back(folder + entry.cFileName);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return paths;
}

// The plug-ins we ship, one a line.
const char* const kShipped[] = {
    "ifbmp",
    "ifgif",
    "ifheif",
    "ifjpeg",
    "ifpng",
    "iftiff",
    "ifwebp",
};

TEST(PluginUnload, EveryLoadOfAShippedPluginGivesBackItsThreadLocalStorage) {
  std::string shipped = TestPluginDir();
  shipped.replace(shipped.rfind("test-plugins\\"), std::string::npos, "plugins\\");
  std::vector<std::string> plugins = PluginsIn(shipped);
  ASSERT_EQ(plugins.size(), sizeof(kShipped) / sizeof(kShipped[0])) << shipped;
  for (const char* name : kShipped) {
    std::string path = shipped + name + kPluginExtension;
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
  }

  for (const std::string& path : plugins) {
    SCOPED_TRACE(path);
    // The first load may keep what stays for the process's lifetime (the HEIC plug-in keeps
    // libheif and libde265 loaded from then on); every load after it gives back all it takes.
    HMODULE first = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(first, nullptr);
    FreeLibrary(first);
    int before = FreeTlsSlots();
    for (int load = 0; load < 30; ++load) {
      HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      ASSERT_NE(module, nullptr);
      FreeLibrary(module);
    }
    EXPECT_EQ(FreeTlsSlots(), before);
  }
}

}  // namespace
