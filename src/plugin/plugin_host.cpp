#include "plugin/plugin_host.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "common/dib.h"
#include "common/holders.h"
#include "common/path_text.h"
#include "plugin/host_process.h"
#include "plugin/host_wire.h"
#include "plugin/metadata_block_check.h"
#include "plugin/picture_check.h"
#include "plugin/picture_sections.h"
#include "plugin/plugin_folder.h"

namespace {

const wchar_t kHostFileName[] = L"pelmora-host.exe";
const wchar_t kHost64FileName[] = L"pelmora-host64.exe";

// How long an ended host may take to be gone.
const DWORD kEndMilliseconds = 30000;
// How long the run looks out for a reply before it sleeps.
const DWORD kReplySpinMicroseconds = 2000;
// How often the run looks at the host while a call is under way: its signs of life, its
// processor time, the stop flag.
const DWORD kLookMilliseconds = 50;
// A plug-in still at work this long after the run began to stop is ended: a plug-in that
// reports its progress has been told through its callback by then, and one that never
// calls it would hold the user's 中止 up until its decode ends.
const DWORD kStopWaitMilliseconds = 1000;
// The host counts as running while its processor time grew within this much.
const DWORD kRunningWindowMilliseconds = 2000;

void CloseIfSet(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// An RLE picture is expanded by the writers: its rows, as they would be uncompressed, are
// bounded like an uncompressed picture's, by the largest room the run makes.
bool RleWithinBounds(const BITMAPINFOHEADER& info) {
  if (info.biCompression != BI_RLE8 && info.biCompression != BI_RLE4) return true;
  uint32_t stride = 0;
  if (!DibRowStride(info.biWidth, info.biBitCount, &stride)) return false;
  return static_cast<uint64_t>(stride) * DibRowCount(info) <= kMaxRoomBytes;
}

}  // namespace

DWORD PluginHangMilliseconds() {
  char text[32];
  DWORD length = GetEnvironmentVariableA("PELMORA_PLUGIN_HANG_MS", text, sizeof(text));
  if (length == 0 || length >= sizeof(text)) return kDefaultPluginHangMilliseconds;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 0x7FFFFFFF) return kDefaultPluginHangMilliseconds;
  return static_cast<DWORD>(value);
}

bool HostPathBesideProgram(std::wstring* out) {
  *out = ProgramFolder() + kHostFileName;
  return out->size() < MAX_PATH;
}

std::wstring HostPathFor(const std::wstring& hostPath, PluginKind kind) {
  if (kind == PluginKind::Bits32) return hostPath;
  return hostPath.substr(0, hostPath.find_last_of(L'\\') + 1) + kHost64FileName;
}

// The sizes the host asked room for, and the room given.
struct PluginHost::Asked {
  DWORD headerBytes;
  DWORD pixelBytes;
  DWORD metadataBytes;
  DWORD roomBytes;
};

PluginHost::PluginHost(const std::wstring& hostPath, const std::wstring& pluginFolder, DWORD hangMilliseconds)
    : hostPath_(hostPath), pluginFolder_(pluginFolder), hangMilliseconds_(hangMilliseconds) {
  hosts_[static_cast<int>(PluginKind::Bits32)].kind = PluginKind::Bits32;
  hosts_[static_cast<int>(PluginKind::Bits64)].kind = PluginKind::Bits64;
}

PluginHost::~PluginHost() {
  End();
  AwaitEnd(GetTickCount() + kEndMilliseconds);
}

void PluginHost::End() {
  for (Process& host : hosts_) {
    if (host.process) TerminateProcess(host.process, 1);
  }
}

void PluginHost::AwaitEnd(DWORD deadline) {
  for (Process& host : hosts_) AwaitEnd(&host, deadline);
}

void PluginHost::AwaitEnd(Process* host, DWORD deadline) {
  if (host->process) {
    LONG left = static_cast<LONG>(deadline - GetTickCount());
    WaitForSingleObject(host->process, left > 0 ? static_cast<DWORD>(left) : 0);
  }
  CloseIfSet(&host->process);
  if (host->control) UnmapViewOfFile(host->control);
  host->control = nullptr;
  CloseIfSet(&host->controlSection);
  CloseIfSet(&host->requestEvent);
  CloseIfSet(&host->replyEvent);
  host->repliesSeen = 0;
}

void PluginHost::Kill(Process* host) {
  if (host->process) TerminateProcess(host->process, 1);
  AwaitEnd(host, GetTickCount() + kEndMilliseconds);
}

void PluginHost::TrimFreeSections() {
  if (sections_) sections_->Trim();
}

bool PluginHost::List() {
  if (listed_) return folderFits_;
  listed_ = true;
  wchar_t folder[MAX_PATH];
  // The folder searched, a full path; the search pattern must fit behind it.
  folderFits_ = PluginSearchFolder(pluginFolder_.c_str(), folder, MAX_PATH) &&
                std::wcslen(folder) + kPluginPatternLength < MAX_PATH;
  if (!folderFits_) return false;
  searchFolder_ = folder;
  ListPluginFiles(folder, &plugins_);
  pluginSkipped_.assign(plugins_.size(), false);
  pluginKinds_.clear();
  for (size_t i = 0; i < plugins_.size(); ++i) {
    pluginKinds_.push_back(PluginKindOf(plugins_[i]));
    // A path too long to be loaded by, or a file for another machine than its name says.
    if (plugins_[i].size() >= MAX_PATH || !PluginMachineMatches(plugins_[i], pluginKinds_[i])) {
      pluginSkipped_[i] = true;
    }
  }
  for (size_t i = 0; i < plugins_.size(); ++i) {
    if (Skips(plugins_[i])) pluginSkipped_[i] = true;
  }
  return true;
}

size_t PluginHost::RunOfKind(size_t first) const {
  size_t end = first;
  while (end < plugins_.size() && pluginKinds_[end] == pluginKinds_[first]) ++end;
  return end - first;
}

PluginHost::Process* PluginHost::HostFor(size_t index) {
  Process* host = &hosts_[static_cast<int>(pluginKinds_[index])];
  if (host->process && WaitForSingleObject(host->process, 0) == WAIT_OBJECT_0) Kill(host);
  if (!host->process && !Start(host)) return nullptr;
  return host;
}

void PluginHost::MarkSkipped(size_t index) {
  pluginSkipped_[index] = true;
  if (!Skips(plugins_[index])) skipped_.push_back(plugins_[index]);
}

bool PluginHost::Skips(const std::wstring& plugin) const {
  for (const std::wstring& skipped : skipped_) {
    if (CompareStringOrdinal(skipped.c_str(), -1, plugin.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

void PluginHost::Skip(const std::wstring& plugin) {
  if (plugin.empty()) return;
  if (!Skips(plugin)) skipped_.push_back(plugin);
  for (size_t i = 0; i < plugins_.size(); ++i) {
    if (CompareStringOrdinal(plugins_[i].c_str(), -1, plugin.c_str(), -1, TRUE) == CSTR_EQUAL) {
      pluginSkipped_[i] = true;
    }
  }
}

bool PluginHost::Start(Process* host) {
  failedHostPath_ = HostPathFor(hostPath_, host->kind);  // until it has said it is ready
  DWORD count = static_cast<DWORD>(plugins_.size());
  SIZE_T bytes = HostControlBytes(count);
  host->controlSection = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                       static_cast<DWORD>(bytes), nullptr);
  if (host->controlSection) host->control = static_cast<HostControl*>(MapViewOfFile(host->controlSection, FILE_MAP_WRITE, 0, 0, bytes));
  host->requestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  host->replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!host->control || !host->requestEvent || !host->replyEvent) {
    AwaitEnd(host, GetTickCount());
    return false;
  }
  ZeroMemory(host->control, bytes);
  host->control->version = kHostWireVersion;
  host->control->pluginCount = count;
  CopyBounded(host->control->pluginFolder, searchFolder_.c_str());
  HostPlugin* entries = HostPlugins(host->control);
  for (DWORD i = 0; i < count; ++i) {
    // Each host is given the plug-ins of its kind; the others are not there for it.
    if (!pluginSkipped_[i] && pluginKinds_[i] == host->kind) CopyBounded(entries[i].path, plugins_[i].c_str());
  }

  std::wstring hostPath = HostPathFor(hostPath_, host->kind);
  std::wstring commandLine =
      L"\"" + hostPath + L"\" " + std::to_wstring(static_cast<unsigned long>(HandleToULong(host->controlSection)));
  std::vector<wchar_t> commandText(commandLine.begin(), commandLine.end());
  commandText.push_back(L'\0');
  // The host works in its own folder, not in the run's (often the job's).
  std::wstring hostFolder = hostPath.substr(0, hostPath.find_last_of(L'\\') + 1);
  PROCESS_INFORMATION started = {};
  if (!CreateHostProcess(hostPath, &commandText, hostFolder.empty() ? nullptr : hostFolder.c_str(), host->controlSection,
                         &started)) {
    AwaitEnd(host, GetTickCount());
    return false;
  }
  host->process = started.hProcess;
  UniqueHandle thread(started.hThread);
  // Without a job (Windows 7 runs a program already in one without letting it nest
  // another), the host still ends itself when it sees the run gone.
  if (HANDLE job = HostJob()) AssignProcessToJobObject(job, host->process);

  HANDLE request = nullptr, reply = nullptr, run = nullptr;
  bool handed =
      DuplicateHandle(GetCurrentProcess(), host->requestEvent, host->process, &request, SYNCHRONIZE | EVENT_MODIFY_STATE,
                      FALSE, 0) &&
      DuplicateHandle(GetCurrentProcess(), host->replyEvent, host->process, &reply, SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                      0) &&
      DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), host->process, &run, SYNCHRONIZE, FALSE, 0);
  host->control->requestEvent = HandleToULong(request);
  host->control->replyEvent = HandleToULong(reply);
  host->control->runProcess = HandleToULong(run);
  if (!handed || ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    Kill(host);
    return false;
  }

  // The host says it is ready with its first reply. It loads no plug-in before that, so
  // the bound is the default one, however short the bound for plug-in calls.
  host->repliesSeen = 0;
  DWORD startBound = hangMilliseconds_ > kDefaultPluginHangMilliseconds ? hangMilliseconds_
                                                                         : kDefaultPluginHangMilliseconds;
  if (AwaitDoorbell(&host->control->replyBell, &host->repliesSeen, host->replyEvent, host->process, startBound, 0) != HostWait::Rung ||
      host->repliesSeen != 1) {
    Kill(host);
    return false;
  }
  failedHostPath_.clear();
  return true;
}

PluginHost::Outcome PluginHost::Exchange(Process* host, LONG request) {
  HostControl* control = host->control;
  const LONG expected = host->repliesSeen + 1;
  DWORD signSeen = control->lastSign;
  control->request = request;
  RingDoorbell(&control->requestBell, host->requestEvent);

  DWORD now = GetTickCount();
  DWORD quietSince = now;
  uint64_t processor = ProcessorMilliseconds(host->process);
  uint64_t processorAtSign = processor;
  DWORD processorMovedAt = now;
  bool processorMoved = false;
  bool stopSeen = false;
  DWORD stopSeenAt = 0;
  // A small file's reply usually comes within the first look-out.
  DWORD spin = kReplySpinMicroseconds;
  for (;;) {
    bool stopping = Stopping();
    InterlockedExchange(&control->stop, stopping ? 1 : 0);
    now = GetTickCount();
    uint64_t processorNow = ProcessorMilliseconds(host->process);
    if (processorNow != processor) {
      processor = processorNow;
      processorMovedAt = now;
      processorMoved = true;
    }
    // Only a change counts, never the value the host wrote; and nothing counts once the
    // run is stopping.
    DWORD sign = control->lastSign;
    if (sign != signSeen) {
      signSeen = sign;
      if (!stopping) {
        quietSince = now;
        processorAtSign = processor;
      }
    }
    // Timed from what the run itself saw, never from what the host reports: a plug-in
    // can write any byte of the wire.
    if (stopping && !stopSeen) {
      stopSeen = true;
      stopSeenAt = now;
    }
    if (stopSeen && now - stopSeenAt >= kStopWaitMilliseconds) return Outcome::Stopped;
    // A host whose processor time goes on growing is at work, however loaded the machine:
    // it is given the bound in processor time as well.
    bool running = processorMoved && now - processorMovedAt < kRunningWindowMilliseconds;
    if (now - quietSince >= hangMilliseconds_ && (!running || processor - processorAtSign >= hangMilliseconds_)) {
      return Outcome::Hung;
    }
    switch (AwaitDoorbell(&control->replyBell, &host->repliesSeen, host->replyEvent, host->process, kLookMilliseconds, spin)) {
      case HostWait::Rung:
        // Exactly one reply to one request: a bell rung twice is not the host's doing.
        return host->repliesSeen == expected ? Outcome::Replied : Outcome::Broken;
      case HostWait::Timeout:
        spin = 0;
        break;
      case HostWait::Other:
        return Outcome::Died;
    }
  }
}

PluginHost::Offered PluginHost::Offer(Process* host, size_t first, size_t count, const std::wstring& imagePath, LONG_PTR userValue,
                                      HostedPicture* picture, DecodeFailure* reason, size_t* decoder) {
  HostControl* control = host->control;
  CopyBounded(control->path, imagePath.c_str());
  SetHostUserValue(control, userValue);
  control->first = static_cast<DWORD>(first);
  control->count = static_cast<DWORD>(count);
  control->roomHandle = 0;
  control->roomBytes = 0;
  control->roomFailure = 0;
  HostPlugin* entries = HostPlugins(control);
  for (size_t i = 0; i < plugins_.size(); ++i) entries[i].skip = pluginSkipped_[i] ? 1 : 0;

  Outcome outcome = Exchange(host, static_cast<LONG>(HostRequest::Decode));
  if (outcome == Outcome::Stopped) return Offered::Stopped;
  if (outcome != Outcome::Replied) return Offered::Broken;
  LONG result = control->result;
  if (result == static_cast<LONG>(HostReply::Failed)) {
    // A picture the host refused for its header: the plug-ins after the one named are
    // next, when it is one of those offered; otherwise the ones after the request.
    LONG refused = control->refused;
    if (refused >= 0 && static_cast<size_t>(refused) >= first && static_cast<size_t>(refused) < first + count) {
      *decoder = static_cast<size_t>(refused);
    }
    switch (static_cast<DecodeFailure>(control->reason)) {
      case DecodeFailure::CannotReadImage:
        *reason = DecodeFailure::CannotReadImage;
        return Offered::Failed;
      case DecodeFailure::OutOfMemory:
        *reason = DecodeFailure::OutOfMemory;
        return Offered::Declined;
      case DecodeFailure::Damaged:
        *reason = DecodeFailure::Damaged;
        return Offered::Declined;
      default:
        *reason = DecodeFailure::NotSupported;
        return Offered::Declined;
    }
  }
  if (result != static_cast<LONG>(HostReply::NeedRoom)) return Offered::Broken;

  // Sizes the host itself keeps to; anything else is not the host's doing.
  Asked asked = {control->headerBytes, control->pixelBytes, control->metadataBytes, 0};
  if (asked.headerBytes < sizeof(BITMAPINFOHEADER) || asked.headerBytes > kHostMaxHeaderBytes ||
      asked.pixelBytes == 0 || asked.metadataBytes > metadata_block::kMaxBlockBytes) {
    return Offered::Broken;
  }
  DWORD offset = HostPixelOffset(asked.headerBytes);
  DWORD serial = 0;
  HANDLE section = nullptr;
  DWORD sectionBytes = 0;
  HANDLE remote = nullptr;
  bool room = asked.pixelBytes <= kMaxRoomBytes - offset;
  // The metadata goes behind the pixels in the same section; a picture too large to take
  // it too is converted without it.
  uint64_t wanted = static_cast<uint64_t>(offset) + asked.pixelBytes;
  if (room && asked.metadataBytes > 0) {
    uint64_t withMetadata = HostMetadataOffset(asked.headerBytes, asked.pixelBytes) + asked.metadataBytes;
    if (withMetadata <= kMaxRoomBytes) wanted = withMetadata;
  }
  room = room && sections_->Obtain(static_cast<DWORD>(wanted), &serial, &section, &sectionBytes);
  asked.roomBytes = room ? sectionBytes : 0;
  if (room && !DuplicateHandle(GetCurrentProcess(), section, host->process, &remote, FILE_MAP_READ | FILE_MAP_WRITE,
                               FALSE, 0)) {
    sections_->Drop(serial);
    room = false;
  }
  control->roomHandle = room ? HandleToULong(remote) : 0;
  control->roomBytes = room ? sectionBytes : 0;
  control->roomFailure = static_cast<LONG>(DecodeFailure::OutOfMemory);
  outcome = Exchange(host, static_cast<LONG>(HostRequest::Room));
  // The host's handle goes now, whatever the host did with it.
  if (room) DuplicateHandle(host->process, remote, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
  if (outcome != Outcome::Replied ||
      control->result != static_cast<LONG>(room ? HostReply::Picture : HostReply::Failed)) {
    if (room) sections_->Drop(serial);
    if (outcome == Outcome::Stopped) return Offered::Stopped;
    // Without room the only answer is a failure; with it a failure means that the host
    // could not map it.
    bool failed = outcome == Outcome::Replied && control->result == static_cast<LONG>(HostReply::Failed);
    if (!failed) return Offered::Broken;
    *reason = DecodeFailure::OutOfMemory;
    return Offered::Failed;
  }
  if (!room) {
    *reason = DecodeFailure::OutOfMemory;
    return Offered::Failed;
  }
  LONG decoded = control->decoder;
  DWORD metadataCopied = control->metadataBytes;
  bool metadataFits = metadataCopied == 0 ||
                      (metadataCopied == asked.metadataBytes &&
                       HostMetadataOffset(asked.headerBytes, asked.pixelBytes) + metadataCopied <= asked.roomBytes);
  if (!metadataFits) {
    sections_->Drop(serial);
    return Offered::Broken;
  }
  asked.metadataBytes = metadataCopied;
  if (control->headerBytes != asked.headerBytes || control->pixelBytes != asked.pixelBytes || decoded < 0 ||
      static_cast<size_t>(decoded) < first || static_cast<size_t>(decoded) >= first + count ||
      pluginSkipped_[static_cast<size_t>(decoded)]) {
    sections_->Drop(serial);
    return Offered::Broken;
  }
  *decoder = static_cast<size_t>(decoded);
  return TakePicture(asked, serial, picture, reason);
}

// The picture in section `serial`, which the host can no longer reach: its header copied
// and checked, its pixels checked against the room.
PluginHost::Offered PluginHost::TakePicture(const Asked& asked, DWORD serial, HostedPicture* picture,
                                            DecodeFailure* reason) {
  const BYTE* view = sections_->Map(serial);
  if (!view) {
    sections_->Drop(serial);
    *reason = DecodeFailure::OutOfMemory;
    return Offered::Failed;
  }
  picture->sections_ = sections_;
  picture->serial_ = serial;
  BITMAPINFOHEADER info;
  CopyMemory(&info, view, sizeof(info));
  uint64_t headerBytes = static_cast<uint64_t>(info.biSize) + DibTableBytes(info);
  if (info.biSize < sizeof(BITMAPINFOHEADER) || headerBytes > asked.headerBytes) {
    picture->Release();
    *reason = DecodeFailure::NotSupported;
    return Offered::Declined;
  }
  picture->header_.assign(view, view + headerBytes);
  picture->view_ = view;
  picture->pixelOffset_ = HostPixelOffset(asked.headerBytes);
  picture->pixelBytes_ = asked.pixelBytes;
  // The run's own copy of the header is what it checks and what the writers read.
  if (!CheckPictureData(picture->header_.data(), picture->header_.size(), asked.pixelBytes) ||
      !RleWithinBounds(*picture->Header())) {
    picture->Release();
    *reason = DecodeFailure::NotSupported;
    return Offered::Declined;
  }
  if (asked.metadataBytes > 0) {
    const BYTE* block = view + HostMetadataOffset(asked.headerBytes, asked.pixelBytes);
    // Metadata that cannot be held is left out: it never costs the picture.
    try {
      ReadMetadataBlock(block, asked.metadataBytes, &picture->metadata_);
    } catch (const std::bad_alloc&) {
      picture->metadata_ = PictureMetadata();
    }
  }
  return Offered::Picture;
}

int PluginHost::Decode(const std::wstring& imagePath, HostedPicture* picture, ProgressCallback,
                       LONG_PTR userValue, DecodeFailure* reason, std::vector<std::wstring>* failedPlugins,
                       std::wstring* decoder) {
  if (decoder) decoder->clear();
  DecodeFailure why = DecodeFailure::None;
  if (!reason) reason = &why;
  *reason = DecodeFailure::None;
  if (!picture) {
    *reason = DecodeFailure::BadArgument;
    return 0;
  }
  picture->Release();
  if (imagePath.empty()) {
    *reason = DecodeFailure::BadArgument;
    return 0;
  }
  if (imagePath.size() >= MAX_PATH) {
    *reason = DecodeFailure::PathTooLong;
    return 0;
  }
  if (!List()) {
    *reason = DecodeFailure::PluginFolderTooLong;
    return 0;
  }
  if (!sections_) sections_ = std::make_shared<PictureSections>(budget_, keepFreeViews_);

  *reason = DecodeFailure::NotSupported;
  bool outOfMemory = false;
  bool damaged = false;
  // The plug-ins [next, alone) are offered one per request, the others together. When a
  // request for several ends badly, the host's report of the plug-in it was calling is
  // taken only once every plug-in before that one has been offered the image alone and
  // ended well: a plug-in that names another is then found out by its own request.
  const size_t none = plugins_.size();
  size_t next = 0;
  size_t alone = 0;
  size_t reported = none;
  size_t restarts = 0;
  const size_t maxRestarts = plugins_.size() + 1;
  // A host that died outside any request (a plug-in's own thread, say, while it was idle)
  // is started again once for this image.
  int idleDeaths = 1;
  while (next < plugins_.size()) {
    if (Stopping()) break;
    if (next == reported) {
      MarkSkipped(next);
      if (failedPlugins) failedPlugins->push_back(plugins_[next]);
      reported = none;
    }
    if (pluginSkipped_[next]) {
      ++next;
      continue;
    }
    Process* host = &hosts_[static_cast<int>(pluginKinds_[next])];
    if (host->process && WaitForSingleObject(host->process, 0) == WAIT_OBJECT_0) {
      Kill(host);
      if (idleDeaths-- <= 0 || restarts++ >= maxRestarts) break;
    }
    if (!host->process && !Start(host)) {
      *reason = DecodeFailure::HostCannotStart;
      return 0;
    }
    bool single = next < alone;
    size_t count = single ? 1 : RunOfKind(next);
    size_t found = none;
    DecodeFailure offeredWhy = DecodeFailure::None;
    Offered offered = Offer(host, next, count, imagePath, userValue, picture, &offeredWhy, &found);
    // Read before the host's block goes with it.
    LONG calling = host->control->callActive ? host->control->callPlugin : -1;
    switch (offered) {
      case Offered::Picture:
        *reason = DecodeFailure::None;
        if (decoder) *decoder = plugins_[found];
        return 1;
      case Offered::Failed:
        *reason = offeredWhy;
        return 0;
      case Offered::Declined:
        // A picture the run refused: the plug-ins after the one that gave it are next.
        outOfMemory = outOfMemory || offeredWhy == DecodeFailure::OutOfMemory;
        damaged = damaged || offeredWhy == DecodeFailure::Damaged;
        next = found < none ? found + 1 : next + count;
        break;
      case Offered::Stopped:
        // Told to stop and still at work: ended without blame; the run is ending anyway.
        Kill(host);
        next = none;
        break;
      case Offered::Broken:
        Kill(host);
        if (Stopping() || restarts++ >= maxRestarts) {
          next = none;
        } else if (single) {
          // Its own request: this plug-in is the one.
          MarkSkipped(next);
          if (failedPlugins) failedPlugins->push_back(plugins_[next]);
          ++next;
          reported = none;
        } else if (calling >= 0 && static_cast<size_t>(calling) >= next &&
                   static_cast<size_t>(calling) < next + count && !pluginSkipped_[static_cast<size_t>(calling)]) {
          reported = static_cast<size_t>(calling);
          alone = reported;
        } else {
          alone = none;  // nobody named: every plug-in from here alone
        }
        break;
    }
  }
  *reason = outOfMemory ? DecodeFailure::OutOfMemory : damaged ? DecodeFailure::Damaged : DecodeFailure::NotSupported;
  return 0;
}
