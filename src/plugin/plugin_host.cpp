#include "plugin/plugin_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/path_text.h"
#include "plugin/host_wire.h"
#include "plugin/picture_budget.h"
#include "plugin/picture_check.h"

namespace {

const wchar_t kHostFileName[] = L"pelmora-host.exe";

// How long an ended host may take to be gone, and a quitting one to end by itself.
const DWORD kEndMilliseconds = 30000;
const DWORD kQuitMilliseconds = 5000;

void CloseIfSet(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

std::string ObjectName(const std::string& base, const char* suffix) { return base + suffix; }

// How long the run looks out for a reply before it sleeps.
const DWORD kReplySpinMicroseconds = 2000;
// How often a watched stop flag is passed on to the host while a call is under way.
const DWORD kStopLookMilliseconds = 50;

// Free sections are kept for later pictures while they hold at most this much together
// (one section is always kept); more are dropped, the smallest first.
const uint64_t kKeepFreeBytes = 64ull << 20;

}  // namespace

// The picture sections of one host that the run has mapped. Pictures hold them; a released
// picture gives its section back to wait for a later one. The main thread takes and
// offers sections, writer threads give them back.
class PictureSections {
 public:
  PictureSections(const std::string& baseName, bool keepViews) : baseName_(baseName), keepViews_(keepViews) {
    InitializeCriticalSection(&lock_);
  }
  ~PictureSections() {
    for (const Section& section : sections_) Close(section);
    DeleteCriticalSection(&lock_);
  }
  PictureSections(const PictureSections&) = delete;
  PictureSections& operator=(const PictureSections&) = delete;

  // The view of section `serial`, which the host says is `bytes` long and holds a picture
  // now, mapped the first time it is named. Null when it cannot be mapped or its size
  // differs from the one it was mapped with.
  const BYTE* Take(DWORD serial, DWORD bytes) {
    EnterCriticalSection(&lock_);
    const BYTE* view = nullptr;
    Section* known = Find(serial);
    if (known && !known->inUse && known->bytes == bytes) {
      if (!known->view) known->view = static_cast<const BYTE*>(MapViewOfFile(known->handle, FILE_MAP_READ, 0, 0, bytes));
      known->inUse = known->view != nullptr;
      view = known->view;
    } else if (!known) {
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), "-picture-%lu", static_cast<unsigned long>(serial));
      Section section = {serial, OpenFileMappingA(FILE_MAP_READ, FALSE, (baseName_ + suffix).c_str()), nullptr,
                         bytes, true};
      // Mapping `bytes` fails unless the section really is that large.
      if (section.handle) section.view = static_cast<const BYTE*>(MapViewOfFile(section.handle, FILE_MAP_READ, 0, 0, bytes));
      if (section.view) {
        sections_.push_back(section);
        view = section.view;
      } else {
        Close(section);
      }
    }
    LeaveCriticalSection(&lock_);
    return view;
  }

  void GiveBack(DWORD serial) {
    EnterCriticalSection(&lock_);
    if (Section* section = Find(serial)) {
      section->inUse = false;
      if (!keepViews_ && section->view) {
        UnmapViewOfFile(section->view);
        section->view = nullptr;
      }
    }
    LeaveCriticalSection(&lock_);
  }

  // The largest free section for the next picture (0: none). Free sections beyond what
  // is kept are closed and their serials added to `dropped`.
  DWORD Offer(std::vector<DWORD>* dropped) {
    EnterCriticalSection(&lock_);
    for (;;) {
      size_t free = 0;
      uint64_t freeBytes = 0;
      Section* smallest = nullptr;
      for (Section& section : sections_) {
        if (section.inUse) continue;
        ++free;
        freeBytes += section.bytes;
        if (!smallest || section.bytes < smallest->bytes) smallest = &section;
      }
      if (free <= 1 || freeBytes <= kKeepFreeBytes) break;
      dropped->push_back(smallest->serial);
      Close(*smallest);
      *smallest = sections_.back();
      sections_.pop_back();
    }
    DWORD offer = 0;
    DWORD offerBytes = 0;
    for (const Section& section : sections_) {
      if (!section.inUse && section.bytes > offerBytes) {
        offer = section.serial;
        offerBytes = section.bytes;
      }
    }
    LeaveCriticalSection(&lock_);
    return offer;
  }

 private:
  struct Section {
    DWORD serial;
    HANDLE handle;
    const BYTE* view;
    DWORD bytes;
    bool inUse;
  };

  static void Close(const Section& section) {
    if (section.view) UnmapViewOfFile(section.view);
    if (section.handle) CloseHandle(section.handle);
  }
  Section* Find(DWORD serial) {
    for (Section& section : sections_) {
      if (section.serial == serial) return &section;
    }
    return nullptr;
  }

  std::string baseName_;
  // Free sections stay mapped here for the next picture; without, only the host keeps
  // them mapped, and this process's address space holds nothing but pictures in use.
  bool keepViews_;
  CRITICAL_SECTION lock_;
  std::vector<Section> sections_;
};

void HostedPicture::Release() {
  if (sections_) sections_->GiveBack(serial_);
  sections_.reset();
  if (budget_) budget_->Release(reserved_);
  budget_ = nullptr;
  reserved_ = 0;
  serial_ = 0;
  view_ = nullptr;
  std::vector<BYTE>().swap(header_);
  pixelOffset_ = 0;
  pixelBytes_ = 0;
}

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

PluginHost::PluginHost(const std::wstring& hostPath, const std::wstring& pluginFolder, DWORD hangMilliseconds)
    : hostPath_(hostPath), pluginFolder_(pluginFolder), hangMilliseconds_(hangMilliseconds) {}

void PluginHost::AskToQuit() {
  if (!process_ || !control_ || quitAsked_) return;
  control_->request = static_cast<LONG>(HostRequest::Quit);
  RingDoorbell(&control_->requestBell, request_);
  quitAsked_ = true;
}

PluginHost::~PluginHost() {
  if (process_ && control_) {
    AskToQuit();
    if (WaitForSingleObject(process_, kQuitMilliseconds) != WAIT_OBJECT_0) {
      Stop(true);
      return;
    }
  }
  Stop(false);
}

bool PluginHost::Start() {
  static LONG instances = 0;
  char base[96];
  std::snprintf(base, sizeof(base), "Local\\pelmora-host-%lu-%ld", GetCurrentProcessId(),
                InterlockedIncrement(&instances));
  baseName_ = base;
  sections_ = std::make_shared<PictureSections>(baseName_, keepFreeViews_);

  controlSection_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(HostControl), baseName_.c_str());
  if (!controlSection_) return false;
  control_ = static_cast<HostControl*>(MapViewOfFile(controlSection_, FILE_MAP_WRITE, 0, 0, sizeof(HostControl)));
  request_ = CreateEventA(nullptr, FALSE, FALSE, ObjectName(baseName_, "-request").c_str());
  reply_ = CreateEventA(nullptr, FALSE, FALSE, ObjectName(baseName_, "-reply").c_str());
  if (!control_ || !request_ || !reply_) {
    Stop(false);
    return false;
  }
  ZeroMemory(control_, sizeof(HostControl));
  control_->version = kHostWireVersion;
  control_->runProcessId = GetCurrentProcessId();
  CopyBounded(control_->pluginFolder, pluginFolder_.c_str());

  std::wstring commandLine = L"\"" + hostPath_ + L"\" " + std::wstring(baseName_.begin(), baseName_.end());
  std::vector<wchar_t> commandText(commandLine.begin(), commandLine.end());
  commandText.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(hostPath_.c_str(), commandText.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &started)) {
    Stop(false);
    return false;
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;

  // The host says it is ready with its first reply. It loads no plug-in before that, so
  // the bound is the default one, however short the bound for plug-in calls.
  control_->lastSign = GetTickCount();
  repliesSeen_ = 0;
  DWORD startBound = hangMilliseconds_ > kDefaultPluginHangMilliseconds ? hangMilliseconds_
                                                                         : kDefaultPluginHangMilliseconds;
  if (AwaitDoorbell(&control_->replyBell, &repliesSeen_, reply_, process_, startBound, 0) != HostWait::Rung) {
    Stop(true);
    return false;
  }
  for (const std::wstring& plugin : skipped_) {
    if (Send(static_cast<LONG>(HostRequest::Skip), plugin, 0) != Outcome::Replied) {
      Stop(true);
      return false;
    }
  }
  return true;
}

void PluginHost::Stop(bool hung) {
  if (process_) {
    if (hung) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, kEndMilliseconds);
  }
  CloseIfSet(&process_);
  quitAsked_ = false;
  sections_.reset();  // pictures still held keep theirs
  pendingDrops_.clear();
  if (control_) UnmapViewOfFile(control_);
  control_ = nullptr;
  CloseIfSet(&controlSection_);
  CloseIfSet(&request_);
  CloseIfSet(&reply_);
}

PluginHost::Outcome PluginHost::Send(LONG request, const std::wstring& path, LONG userValue, DWORD reuseSerial) {
  control_->request = request;
  CopyBounded(control_->path, path.c_str());
  control_->userValue = userValue;
  control_->reuseSerial = reuseSerial;
  // The sections the run has closed, as many as the request holds; the rest go next time.
  DWORD drops = 0;
  while (drops < kHostMaxDrops && !pendingDrops_.empty()) {
    control_->dropSerials[drops++] = pendingDrops_.back();
    pendingDrops_.pop_back();
  }
  control_->dropCount = drops;
  control_->lastSign = GetTickCount();
  RingDoorbell(&control_->requestBell, request_);
  // A small file's reply usually comes within the first look-out.
  DWORD spin = kReplySpinMicroseconds;
  for (;;) {
    if (stop_) InterlockedExchange(&control_->stop, *stop_ ? 1 : 0);
    DWORD quiet = GetTickCount() - control_->lastSign;
    if (quiet >= hangMilliseconds_) return Outcome::Hung;
    DWORD wait = hangMilliseconds_ - quiet;
    // While a stop flag is watched, look at it again now and then.
    if (stop_ && wait > kStopLookMilliseconds) wait = kStopLookMilliseconds;
    switch (AwaitDoorbell(&control_->replyBell, &repliesSeen_, reply_, process_, wait, spin)) {
      case HostWait::Rung:
        return Outcome::Replied;
      case HostWait::Timeout:
        spin = 0;
        break;  // look at the latest sign of life again
      case HostWait::Other:
        return Outcome::Died;
    }
  }
}

bool PluginHost::MapPicture(HostedPicture* picture) {
  DWORD serial = control_->pictureSerial;
  DWORD sectionBytes = control_->pictureBytes;
  DWORD headerBytes = control_->headerBytes;
  DWORD pixelBytes = control_->pixelBytes;
  DWORD offset = HostPixelOffset(headerBytes);
  if (headerBytes > sectionBytes || offset > sectionBytes || pixelBytes > sectionBytes - offset) return false;
  if (budget_) {
    budget_->Reserve(sectionBytes);
    picture->budget_ = budget_;
    picture->reserved_ = sectionBytes;
  }
  const BYTE* view = sections_->Take(serial, sectionBytes);
  if (!view) return false;
  picture->sections_ = sections_;
  picture->serial_ = serial;
  picture->view_ = view;
  // The run reads its own copy of the header, so that the sizes it checked stay the sizes
  // it uses.
  picture->header_.assign(view, view + headerBytes);
  picture->pixelOffset_ = offset;
  picture->pixelBytes_ = pixelBytes;
  return CheckPictureData(picture->header_.data(), picture->header_.size(), pixelBytes);
}

bool PluginHost::Skips(const std::wstring& plugin) const {
  for (const std::wstring& skipped : skipped_) {
    if (skipped == plugin) return true;
  }
  return false;
}

void PluginHost::Skip(const std::wstring& plugin) {
  if (plugin.empty() || Skips(plugin)) return;
  skipped_.push_back(plugin);
  // A host that is not running is told when it starts.
  if (!process_) return;
  Outcome outcome = Send(static_cast<LONG>(HostRequest::Skip), plugin, 0);
  if (outcome != Outcome::Replied) Stop(outcome == Outcome::Hung);
}

int PluginHost::Decode(const std::wstring& imagePath, HostedPicture* picture, ProgressCallback,
                       LONG userValue, DecodeFailure* reason, std::vector<std::wstring>* failedPlugins,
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
  if (pluginFolder_.size() >= MAX_PATH) {
    *reason = DecodeFailure::PluginFolderTooLong;
    return 0;
  }
  // A host that died outside any plug-in call (a plug-in's own thread, say, maybe while
  // it was idle) is started again once for this image.
  int unblamedRestarts = 1;
  for (;;) {
    if (!process_ && !Start()) {
      *reason = DecodeFailure::HostCannotStart;
      return 0;
    }
    DWORD reuse = sections_->Offer(&pendingDrops_);
    Outcome outcome = Send(static_cast<LONG>(HostRequest::Decode), imagePath, userValue, reuse);
    if (outcome == Outcome::Replied) break;

    std::wstring blamed;
    if (control_->callActive) {
      WCHAR plugin[MAX_PATH];
      CopyBounded(plugin, control_->callPlugin);
      blamed = plugin;
    }
    Stop(outcome == Outcome::Hung);
    bool known = Skips(blamed);
    if (blamed.empty() && unblamedRestarts-- > 0) continue;
    if (blamed.empty() || known) {
      // Nobody to skip (or only one that was skipped already): the image would take the
      // next host down too.
      *reason = DecodeFailure::NotSupported;
      return 0;
    }
    skipped_.push_back(blamed);
    if (failedPlugins) failedPlugins->push_back(blamed);
  }

  if (!control_->result) {
    LONG failure = control_->reason;
    bool known = failure > static_cast<LONG>(DecodeFailure::None) &&
                 failure <= static_cast<LONG>(DecodeFailure::HostCannotStart);
    *reason = known ? static_cast<DecodeFailure>(failure) : DecodeFailure::NotSupported;
    return 0;
  }
  if (!MapPicture(picture)) {
    picture->Release();
    *reason = DecodeFailure::NotSupported;
    return 0;
  }
  if (decoder) {
    WCHAR plugin[MAX_PATH];
    CopyBounded(plugin, control_->decoder);
    *decoder = plugin;
  }
  return 1;
}
