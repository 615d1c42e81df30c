// A plug-in of the run's folder that cannot be loaded, as the run tells it: once in its
// notice, and for each picture that only it would have read.
#pragma once

#include <string>
#include <vector>

#include "run/file_patterns.h"

struct UnusablePlugin {
  std::wstring path;      // full path
  std::wstring notice;    // PluginUnusableText
  std::wstring filters;     // the filters it carries as data ("*.heic;*.heif"; ours only)
  PictureFilters declares;  // the same as patterns
};

// The plug-ins of the run's folder (as FindPluginFolder finds it) that cannot be loaded,
// in the folder's order; the hosts are beside the program. Nothing of them is run.
std::vector<UnusablePlugin> FindUnusablePlugins(const std::wstring& searchFolder);
