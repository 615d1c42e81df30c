// The plug-ins of one run, offered each image in the folder's search order.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "plugin/plugin_decoder.h"

class PluginSet {
 public:
  explicit PluginSet(const char* pluginFolder);
  ~PluginSet();
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // As DecodeWithPlugins, with the plug-ins of this set's folder.
  int Decode(const char* imagePath, HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
             ProgressCallback progress, LONG userValue, DecodeFailure* reason);

  // `hook` is told the full path of the plug-in before every call into it, and null after
  // the call returns.
  void SetCallHook(void (*hook)(void* context, const char* pluginPath), void* context);

  // The plug-in at `pluginPath` is skipped for the rest of the run.
  void SkipPlugin(const char* pluginPath);

 private:
  std::string folder_;
  std::vector<std::string> skipped_;
  void (*hook_)(void* context, const char* pluginPath) = nullptr;
  void* hookContext_ = nullptr;
};
