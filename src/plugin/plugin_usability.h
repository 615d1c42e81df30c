// Why a plug-in file of the folder cannot be loaded, found without loading it (no code of
// it runs): a file that is no DLL, a DLL for the other width, or a DLL it needs that is
// not where the loader would look. And the file filters our own plug-ins carry as a
// resource, readable without loading them, so that their pictures can still be named.
#pragma once

#include <string>
#include <vector>

#include "plugin/plugin_folder.h"

enum class PluginFault {
  None,          // loads as far as its files tell
  NotADll,       // not a DLL at all (any other file, a program, a cut file)
  OtherWidth,    // a DLL for another machine than its kind's
  MissingFile,   // a DLL it imports, or one of theirs, is nowhere the loader looks
};

struct PluginCheck {
  PluginFault fault = PluginFault::None;
  std::wstring missingFile;  // MissingFile: the first one the loader would miss, as imported
};

// The hosts load a plug-in with the plug-in's own folder, their own folder
// (`hostFolder`, with its backslash) and the system folder of the plug-in's width as the
// places for its DLLs. The DLLs found beside the plug-in or the hosts are followed into
// their own imports, in the order the files give them.
PluginCheck CheckPluginFile(const std::wstring& pluginPath, PluginKind kind, const std::wstring& hostFolder);

// The file filters (ANSI "*.heic;*.heif" as GetPluginInfo 2 would give them) that one of
// our plug-ins carries in its RCDATA resource "PELMORA_FILTERS", read with the file
// mapped as data only; empty for a file without one (any plug-in of another maker).
std::wstring FiltersCarriedBy(const std::wstring& pluginPath);
