// The plug-ins of one run. The folder is listed at the first decode; each plug-in is
// loaded the first time an image needs it and stays loaded until the set is destroyed.
// A file that cannot be loaded, reports another interface version or lacks an entry
// point is remembered as skipped. Every image is offered to the plug-ins in the order
// the folder search yields them, as a set made for that image alone would.
// Plug-ins speak the ANSI code page. An image whose full path has an exact ANSI form of
// at most 259 bytes is offered by that name; any other is offered by its ANSI name with
// "?" for what the code page lacks (see Decode), from the file mapped into memory.
// Not thread-safe: plug-ins are not assumed to be, so one thread uses a set.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_decoder.h"

class PluginSet {
 public:
  // `pluginFolder` as ReadPluginFolder gives it (null or empty: the current folder).
  explicit PluginSet(const wchar_t* pluginFolder);
  // The plug-ins at these full paths, in this order (a path of 260 units or more is
  // skipped); the folder is never listed.
  explicit PluginSet(const std::vector<std::wstring>& pluginPaths);
  ~PluginSet();  // frees every loaded plug-in
  PluginSet(const PluginSet&) = delete;
  PluginSet& operator=(const PluginSet&) = delete;

  // Same contract as DecodeWithPlugins: 1 and two checked blocks the caller owns, or 0
  // with both handles null and `reason` (when given) set. A plug-in is always shown the
  // head of the file and handed the whole file in memory. The name IsSupported is shown
  // is the ANSI path, or for an image without one of at most 259 bytes its ANSI form with
  // "?" for what the code page lacks; when that does not fit 259 bytes either, its file
  // name, shortened at the front until it fits. OutOfMemory: no plug-in decoded the
  // image and one that accepted it answered "out of memory". Damaged: none did, and one
  // that accepted it answered "broken data" or "read error".
  int Decode(const wchar_t* imagePath, HLOCAL* headerHandleOut, HLOCAL* pixelHandleOut,
             ProgressCallback progress, LONG_PTR userValue, DecodeFailure* reason);
  // The same with the plug-ins numbered [first, end) of the list only; `decoder` (when
  // given) receives the number of the plug-in that gave the picture. With `metadataOut`,
  // a plug-in that exports GetPictureMetadata is asked for its metadata block once its
  // picture passed the check: `*metadataOut` then holds that block, unchecked, which the
  // caller owns (LocalFree), or null when it handed over none.
  int DecodeWith(size_t first, size_t end, const wchar_t* imagePath, HLOCAL* headerHandleOut,
                 HLOCAL* pixelHandleOut, ProgressCallback progress, LONG_PTR userValue, DecodeFailure* reason,
                 size_t* decoder = nullptr, HLOCAL* metadataOut = nullptr);

  // The file filters plug-in `index` declares (GetPluginInfo 2, 4, ...: "*.jpg;*.jpeg"),
  // at most `most` of them, each read through a buffer of `textBytes` bytes, appended to
  // `filters` as the plug-in gives them (ANSI). The list ends at the first number that
  // gives no text; a text that fills the whole buffer may have been cut and is left out.
  // False when the plug-in cannot be used (skipped, not loadable, another interface).
  bool ListFilters(size_t index, int most, int textBytes, std::vector<std::string>* filters);

  // Told the number and the full path of the plug-in before every call into it (loading
  // it, GetPluginInfo, IsSupported, GetPicture, GetPictureMetadata, and the check and
  // release of the blocks it handed back), and -1 and null after the call returns.
  void SetCallHook(void (*hook)(void* context, int pluginIndex, const wchar_t* pluginPath), void* context);

  // The plug-in at this full path (compared as Windows compares file names), or with this
  // number, is never called again; it stays loaded until the set is destroyed.
  void SkipPlugin(const wchar_t* pluginPath);
  void SkipPluginAt(size_t index);

  // Once `*flag` (null: none) is non-zero, no further plug-in is offered the image.
  void WatchStop(const volatile LONG* flag) { stop_ = flag; }

 private:
  struct Plugin;
  struct ImageData;
  class CallScope;
  enum class Outcome { Skipped, Decoded, ReadFailed, OutOfMemory, Damaged };

  static Outcome OutcomeOfFailure(int answer);
  bool Prepare(Plugin* plugin);
  Outcome Offer(Plugin* plugin, const char* ansiName, ImageData* image, HLOCAL* headerHandleOut,
                HLOCAL* pixelHandleOut, ProgressCallback progress, LONG_PTR userValue, HLOCAL* metadataOut);
  HLOCAL AskMetadata(const Plugin& plugin, const ImageData& image);
  void List();
  void Add(const std::wstring& path);

  wchar_t folder_[MAX_PATH] = {};
  bool folderFits_ = false;
  bool listed_ = false;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // in the order the search yielded them
  void (*hook_)(void* context, int pluginIndex, const wchar_t* pluginPath) = nullptr;
  void* hookContext_ = nullptr;
  const volatile LONG* stop_ = nullptr;
};
