// The plug-ins of one run. The folder is listed at the first decode; each plug-in is
// loaded the first time an image needs it and stays loaded until the set is destroyed.
// A file that cannot be loaded, reports another interface version or lacks an entry
// point is remembered as skipped. Every image is offered to the plug-ins in the order
// the folder search yields them, as a set made for that image alone would.
// Not thread-safe: plug-ins are not assumed to be, so one thread uses a set.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "plugin/plugin_decoder.h"

class PluginSet {
 public:
  // `pluginFolder` as ReadPluginFolder gives it (null or empty: the current folder).
  explicit PluginSet(const char* pluginFolder);
  ~PluginSet();  // frees every loaded plug-in
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // Same contract as DecodeWithPlugins: 1 and two checked blocks the caller owns, or 0
  // with both handles null and `reason` (when given) set.
  int Decode(const char* imagePath, HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
             ProgressCallback progress, LONG userValue, DecodeFailure* reason);

  // Told the full path of the plug-in before every call into it (GetPluginInfo,
  // IsSupported, GetPicture) and null after the call returns.
  void SetCallHook(void (*hook)(void* context, const char* pluginPath), void* context);

  // The plug-in at this full path is never called again; it stays loaded until the set
  // is destroyed.
  void SkipPlugin(const char* pluginPath);

 private:
  struct Plugin;
  struct ImageData;
  enum class Outcome { Skipped, Decoded, ReadFailed };

  bool Prepare(Plugin* plugin);
  Outcome Offer(Plugin* plugin, const char* imagePath, ImageData* image, HLOCAL* headerHandleOut,
                HLOCAL* pixelHandleOut, ProgressCallback progress, LONG userValue);
  void Calling(const Plugin* plugin) const;
  void Returned() const;
  void List();

  char folder_[MAX_PATH] = {};
  bool folderFits_ = false;
  bool listed_ = false;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // in the order the search yielded them
  void (*hook_)(void* context, const char* pluginPath) = nullptr;
  void* hookContext_ = nullptr;
};
