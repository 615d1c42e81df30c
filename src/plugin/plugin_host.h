// The run's side of the plug-in host processes: decodes images with the plug-ins running in
// a host process, so that a plug-in that crashes or hangs takes only that process down.
// Each kind of plug-in has its host (pelmora-host.exe for "*.spi", pelmora-host64.exe for
// "*.sph"), started the first time a plug-in of its kind is offered something, and kept.
// The plug-ins form one list in the folder's order whatever their kind: an image goes to
// the plug-ins of one kind in a row in one request, then on to the next kind's host.
// A plug-in file built for another machine than its name's kind is skipped, as one that
// cannot be loaded. Everything the host says is checked
// against what the run itself made and asked (see host_wire.h): plug-in code runs in the
// host and can write any byte of the wire.
//
// An image is first offered to all plug-ins in one request. When the host dies, hangs or
// breaks the wire during it, the host is ended and started again, and the image is offered
// to the plug-ins one request each, from the first again: a plug-in whose own request
// ends that way is the one to blame, skipped from then on, and the image goes on to the
// plug-ins after it. Who is blamed is never taken from the host's memory.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/picture_metadata.h"
#include "plugin/plugin_decoder.h"
#include "plugin/plugin_folder.h"

class PictureBudget;
class PictureSections;

// A checked picture from the host: a copy of the header (BITMAPINFOHEADER, masks and
// colour table) and the pixel block, read-only in a section the run made, which holds
// nothing else until the picture is released and which the host can no longer reach;
// and the metadata its plug-in handed over, checked and copied (empty when none).
// Any thread may release it; the section then waits to take a later picture.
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
  const PictureMetadata& Metadata() const { return metadata_; }
  PictureMetadata& Metadata() { return metadata_; }
  void Release();

 private:
  friend class PluginHost;
  std::vector<BYTE> header_;
  PictureMetadata metadata_;
  std::shared_ptr<PictureSections> sections_;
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

// The host of each plug-in kind for a PluginHost given `hostPath`: the 32-bit plug-ins'
// host is `hostPath` itself, the 64-bit plug-ins' host pelmora-host64.exe beside it.
std::wstring HostPathFor(const std::wstring& hostPath, PluginKind kind);

class PluginHost {
 public:
  // `hostPath`: the host program of the 32-bit plug-ins (the 64-bit ones' is beside it,
  // HostPathFor); `pluginFolder` as for DecodeWithPlugins. A plug-in call
  // is hung once it has gone `hangMilliseconds` without a sign of life (returning, or a
  // progress call) and, while the host's processor time goes on growing, until that has
  // grown as much.
  PluginHost(const std::wstring& hostPath, const std::wstring& pluginFolder,
             DWORD hangMilliseconds = kDefaultPluginHangMilliseconds);
  ~PluginHost();  // ends the host and waits until it is gone
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Ends the hosts now without waiting and without unloading any plug-in; the destructor
  // then waits, until `deadline` (a GetTickCount) at the latest when given. Hosts ended
  // one after the other this way end side by side.
  void End();
  void AwaitEnd(DWORD deadline);

  // Decodes `imagePath` as DecodeWithPlugins does, in the host. 1: `picture` holds a
  // checked picture (whatever it held before is released first). 0: `reason` says why
  // (HostCannotStart: the host program could not be started; OutOfMemory: the picture
  // could not be held; Damaged: a plug-in that accepted the file found it broken). The plug-ins that crashed or hung during this call are appended
  // to `failedPlugins` (full paths), in the order it happened. `progress` is not called:
  // the plug-ins report their progress to the host, as signs of life. `decoder` (when
  // given) receives the full path of the plug-in that gave the picture. The host is
  // started again at most once more than there are plug-ins for one image.
  int Decode(const std::wstring& imagePath, HostedPicture* picture, ProgressCallback progress,
             LONG_PTR userValue, DecodeFailure* reason, std::vector<std::wstring>* failedPlugins,
             std::wstring* decoder = nullptr);

  // The file filters the plug-ins declare (GetPluginInfo 2, 4, ...), asked of each plug-in
  // in the list's order in a request of its own: one text per plug-in that declares any,
  // its filters joined by ";" ("*.jpg;*.jpeg;*.jpe"), appended to `filterTexts`. A plug-in
  // that crashes or hangs meanwhile is the one to blame, as in a decode: it is appended to
  // `failedPlugins` (when given), skipped from then on, and the plug-ins after it are
  // still asked. False when the plug-in folder does not fit (PluginFolderTooLong) or the
  // host cannot be started (HostCannotStart), as `reason` says; `filterTexts` then holds
  // what was listed before.
  bool ListFilters(std::vector<std::wstring>* filterTexts, DecodeFailure* reason = nullptr,
                   std::vector<std::wstring>* failedPlugins = nullptr);

  // The plug-in at this full path is offered nothing from the next image on, as if it
  // had crashed here.
  void Skip(const std::wstring& plugin);
  bool Skips(const std::wstring& plugin) const;

  // The room for pictures is made only once `budget` (null: none) holds its bytes, which
  // a free section keeps until it is trimmed or taken back by the budget. Set before the
  // first Decode.
  void SetBudget(PictureBudget* budget) { budget_ = budget; }
  // Whether sections given back stay mapped in this process for later pictures (the
  // default). A run with several hosts keeps them unmapped, so that its address space
  // holds only the pictures in use. Set before the first Decode.
  void KeepFreeViews(bool keep) { keepFreeViews_ = keep; }
  // Closes the sections no picture is held in, but the largest.
  void TrimFreeSections();

  const std::wstring& HostPath() const { return hostPath_; }
  // The host program that could not be started when a call last said HostCannotStart.
  const std::wstring& FailedHostPath() const { return failedHostPath_; }

  // A flag another thread may set to stop the run (null: none). A plug-in that reports its
  // progress is asked to stop its decode once it is set; no later plug-in is offered the
  // image; a plug-in call still under way a second after the run saw the flag (whether
  // the plug-in was told or never asks) is ended like a hung one, with no blame.
  void WatchStop(const volatile LONG* flag) { stop_ = flag; }
  // Any thread: the decode under way (or the next) is not wanted; it stops as if the
  // watched flag were set, until ClearStopCurrent.
  void StopCurrent() { InterlockedExchange(&stopCurrent_, 1); }
  void ClearStopCurrent() { InterlockedExchange(&stopCurrent_, 0); }

 private:
  enum class Outcome { Replied, Died, Hung, Stopped, Broken };
  enum class Offered { Picture, Declined, Failed, Broken, Stopped };
  struct Asked;

  // One host process and its wire.
  struct Process {
    PluginKind kind = PluginKind::Bits32;
    HANDLE process = nullptr;
    HANDLE controlSection = nullptr;
    struct HostControl* control = nullptr;
    HANDLE requestEvent = nullptr;
    HANDLE replyEvent = nullptr;
    LONG repliesSeen = 0;
  };

  bool Stopping() const { return (stop_ && *stop_) || stopCurrent_; }
  bool List();
  bool Start(Process* host);
  void Kill(Process* host);
  void AwaitEnd(Process* host, DWORD deadline);
  // The host of plug-in `index`'s kind, started (again, when it died while idle) unless
  // it runs; null when it cannot be.
  Process* HostFor(size_t index);
  Outcome Exchange(Process* host, LONG request);  // a HostRequest
  Offered Offer(Process* host, size_t first, size_t count, const std::wstring& imagePath, LONG_PTR userValue,
                HostedPicture* picture, DecodeFailure* reason, size_t* decoder);
  bool AskFilters(Process* host, size_t index, std::wstring* text);
  Offered TakePicture(const Asked& asked, DWORD serial, HostedPicture* picture, DecodeFailure* reason);
  void MarkSkipped(size_t index);
  // The plug-ins from `first` on that are of its kind, up to the first of another kind.
  size_t RunOfKind(size_t first) const;

  std::wstring hostPath_;
  std::wstring failedHostPath_;
  std::wstring pluginFolder_;
  DWORD hangMilliseconds_;
  std::vector<std::wstring> skipped_;
  PictureBudget* budget_ = nullptr;
  bool keepFreeViews_ = true;
  const volatile LONG* stop_ = nullptr;
  volatile LONG stopCurrent_ = 0;

  // The run's list of plug-ins, made at the first decode and kept for every host started.
  bool listed_ = false;
  bool folderFits_ = false;
  std::wstring searchFolder_;
  std::vector<std::wstring> plugins_;
  std::vector<PluginKind> pluginKinds_;
  std::vector<bool> pluginSkipped_;

  std::shared_ptr<PictureSections> sections_;
  Process hosts_[kPluginKinds];  // by PluginKind
};
