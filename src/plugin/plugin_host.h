// The run's side of the plug-in host process: decodes images with the plug-ins running in
// pelmora-host.exe, so that a plug-in that crashes or hangs takes only that process down.
// The host is started at the first decode and kept; when it dies during a call, or a call
// goes the hang bound without returning or calling its progress callback, the host is
// ended and started again, the plug-in it was calling is skipped from then on, and the
// image goes on to the plug-ins after it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_decoder.h"

class PictureBudget;
class PictureSections;

// A checked picture from the host: a copy of the header block (BITMAPINFOHEADER and
// colour table) and the pixel block, read-only, in a shared section that holds nothing
// else until the picture is released, whatever becomes of the host. The sizes are the
// LocalSize of the plug-in's blocks. Any thread may release it; the section then waits to
// take a later picture.
class HostedPicture {
 public:
  HostedPicture() = default;
  ~HostedPicture() { Release(); }
  HostedPicture(const HostedPicture&) = delete;
  HostedPicture& operator=(const HostedPicture&) = delete;

  bool Valid() const { return view_ != nullptr; }
  const BITMAPINFOHEADER* Header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(header_.data()); }
  SIZE_T HeaderBytes() const { return header_.size(); }
  const void* Pixels() const { return view_ ? view_ + pixelOffset_ : nullptr; }
  SIZE_T PixelBytes() const { return pixelBytes_; }
  void Release();

 private:
  friend class PluginHost;
  std::vector<BYTE> header_;
  std::shared_ptr<PictureSections> sections_;
  PictureBudget* budget_ = nullptr;  // holds `reserved_` bytes for the mapped section
  size_t reserved_ = 0;
  DWORD serial_ = 0;
  const BYTE* view_ = nullptr;
  SIZE_T pixelOffset_ = 0;
  SIZE_T pixelBytes_ = 0;
};

const DWORD kDefaultPluginHangMilliseconds = 120000;

// The hang bound: the environment variable PELMORA_PLUGIN_HANG_MS when it holds a positive
// whole number of milliseconds, otherwise two minutes.
DWORD PluginHangMilliseconds();

// pelmora-host.exe in the running program's folder, as a full path of whatever length.
// False when it does not fit 260 UTF-16 units with its terminator.
bool HostPathBesideProgram(std::wstring* out);

class PluginHost {
 public:
  // `hostPath`: the host program; `pluginFolder` as for DecodeWithPlugins.
  PluginHost(const std::wstring& hostPath, const std::wstring& pluginFolder,
             DWORD hangMilliseconds = kDefaultPluginHangMilliseconds);
  ~PluginHost();  // ends the host
  // Asks the host to end, without waiting for it; the destructor then waits.
  void AskToQuit();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Decodes `imagePath` as DecodeWithPlugins does, in the host. 1: `picture` holds a
  // checked picture (whatever it held before is released first). 0: `reason`
  // says why (HostCannotStart: the host program could not be started). The plug-ins that
  // crashed or hung during this call are appended to `failedPlugins` (full paths), in the
  // order it happened. `progress` is not called: the plug-ins report their progress to
  // the host, as signs of life. `decoder` (when given) receives the full path of the
  // plug-in that gave the picture.
  int Decode(const std::wstring& imagePath, HostedPicture* picture, ProgressCallback progress,
             LONG userValue, DecodeFailure* reason, std::vector<std::wstring>* failedPlugins,
             std::wstring* decoder = nullptr);

  // The plug-in at this full path is offered nothing from the next image on, as if it
  // had crashed here.
  void Skip(const std::wstring& plugin);
  bool Skips(const std::wstring& plugin) const;

  // Pictures are mapped into this process only once `budget` (null: none) holds their
  // section's bytes; they give them back when released. Set before the first Decode.
  void SetBudget(PictureBudget* budget) { budget_ = budget; }
  // Whether sections given back stay mapped in this process for later pictures (the
  // default). A run with several hosts keeps them only in the hosts, so that its address
  // space holds only the pictures in use. Set before the first Decode.
  void KeepFreeViews(bool keep) { keepFreeViews_ = keep; }

  const std::wstring& HostPath() const { return hostPath_; }

  // A flag another thread may set to stop the run (null: none). A plug-in that reports its
  // progress is asked to stop its decode once it is set.
  void WatchStop(const volatile LONG* flag) { stop_ = flag; }

 private:
  enum class Outcome { Replied, Died, Hung };

  bool Start();
  void Stop(bool hung);
  Outcome Send(LONG request, const std::wstring& path, LONG userValue, DWORD reuseSerial = 0);
  bool MapPicture(HostedPicture* picture);

  std::wstring hostPath_;
  std::wstring pluginFolder_;
  DWORD hangMilliseconds_;
  std::vector<std::wstring> skipped_;
  PictureBudget* budget_ = nullptr;
  bool keepFreeViews_ = true;

  std::string baseName_;
  std::shared_ptr<PictureSections> sections_;  // of the host now running
  std::vector<DWORD> pendingDrops_;            // sections closed here, to be closed there
  HANDLE process_ = nullptr;
  HANDLE controlSection_ = nullptr;
  struct HostControl* control_ = nullptr;
  HANDLE request_ = nullptr;
  HANDLE reply_ = nullptr;
  LONG repliesSeen_ = 0;
  bool quitAsked_ = false;
  const volatile LONG* stop_ = nullptr;

};
