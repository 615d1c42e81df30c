// The file filters of this plug-in: GetPluginInfo 2 gives them, and the resource script
// puts them into the DLL as data, readable without loading it.
#pragma once

#define PLUGIN_FILTERS "*.tif;*.tiff"
