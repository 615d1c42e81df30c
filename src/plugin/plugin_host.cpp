#include "plugin/plugin_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/path_text.h"
#include "plugin/host_wire.h"
#include "plugin/picture_check.h"

namespace {

const char kHostFileName[] = "pelmora-host.exe";

// How long an ended host may take to be gone, and a quitting one to end by itself.
const DWORD kEndMilliseconds = 30000;
const DWORD kQuitMilliseconds = 5000;

void CloseIfSet(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

void CopyBounded(char* destination, const char* source) {
  size_t length = strnlen(source, MAX_PATH - 1);
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

std::string ObjectName(const std::string& base, const char* suffix) { return base + suffix; }

}  // namespace

void HostedPicture::Release() {
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  CloseIfSet(&section_);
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

bool HostPathBesideProgram(char* out, size_t size) {
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof(program));
  if (length == 0 || length >= sizeof(program)) return false;
  const char* lastBackslash = FindLastBackslash(program);
  size_t folderLength = lastBackslash ? static_cast<size_t>(lastBackslash - program) + 1 : 0;
  if (folderLength + sizeof(kHostFileName) > size) return false;
  std::memcpy(out, program, folderLength);
  std::memcpy(out + folderLength, kHostFileName, sizeof(kHostFileName));
  return true;
}

PluginHost::PluginHost(const char* hostPath, const char* pluginFolder, DWORD hangMilliseconds)
    : hostPath_(hostPath ? hostPath : ""),
      pluginFolder_(pluginFolder ? pluginFolder : ""),
      hangMilliseconds_(hangMilliseconds) {}

PluginHost::~PluginHost() {
  if (process_ && control_) {
    control_->request = static_cast<LONG>(HostRequest::Quit);
    SetEvent(request_);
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
  if (pluginFolder_.size() >= MAX_PATH) return false;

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

  std::string commandLine = "\"" + hostPath_ + "\" " + baseName_;
  std::vector<char> commandText(commandLine.begin(), commandLine.end());
  commandText.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(hostPath_.c_str(), commandText.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &started)) {
    Stop(false);
    return false;
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;

  // The host says it is ready with its first reply. It loads no plug-in before that, so
  // the bound is the default one, however short the bound for plug-in calls.
  control_->lastSign = GetTickCount();
  HANDLE waits[2] = {reply_, process_};
  DWORD startBound = hangMilliseconds_ > kDefaultPluginHangMilliseconds ? hangMilliseconds_
                                                                         : kDefaultPluginHangMilliseconds;
  if (WaitForMultipleObjects(2, waits, FALSE, startBound) != WAIT_OBJECT_0) {
    Stop(true);
    return false;
  }
  for (const std::string& plugin : skipped_) {
    if (Send(static_cast<LONG>(HostRequest::Skip), plugin.c_str(), 0) != Outcome::Replied) {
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
  if (control_) UnmapViewOfFile(control_);
  control_ = nullptr;
  CloseIfSet(&controlSection_);
  CloseIfSet(&request_);
  CloseIfSet(&reply_);
}

PluginHost::Outcome PluginHost::Send(LONG request, const char* path, LONG userValue) {
  control_->request = request;
  CopyBounded(control_->path, path);
  control_->userValue = userValue;
  control_->lastSign = GetTickCount();
  SetEvent(request_);
  HANDLE waits[2] = {reply_, process_};
  for (;;) {
    DWORD quiet = GetTickCount() - control_->lastSign;
    if (quiet >= hangMilliseconds_) return Outcome::Hung;
    switch (WaitForMultipleObjects(2, waits, FALSE, hangMilliseconds_ - quiet)) {
      case WAIT_OBJECT_0:
        return Outcome::Replied;
      case WAIT_TIMEOUT:
        break;  // look at the latest sign of life again
      default:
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

  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "-picture-%lu", static_cast<unsigned long>(serial));
  picture->section_ = OpenFileMappingA(FILE_MAP_READ, FALSE, ObjectName(baseName_, suffix).c_str());
  if (!picture->section_) return false;
  // Mapping `sectionBytes` fails unless the section really is that large.
  picture->view_ = static_cast<const BYTE*>(MapViewOfFile(picture->section_, FILE_MAP_READ, 0, 0, sectionBytes));
  if (!picture->view_) return false;
  // The run reads its own copy of the header, so that the sizes it checked stay the sizes
  // it uses.
  picture->header_.assign(picture->view_, picture->view_ + headerBytes);
  picture->pixelOffset_ = offset;
  picture->pixelBytes_ = pixelBytes;
  return CheckPictureData(picture->header_.data(), picture->header_.size(), pixelBytes);
}

int PluginHost::Decode(const char* imagePath, HostedPicture* picture, ProgressCallback,
                       LONG userValue, DecodeFailure* reason, std::vector<std::string>* failedPlugins) {
  DecodeFailure why = DecodeFailure::None;
  if (!reason) reason = &why;
  *reason = DecodeFailure::None;
  if (!picture) {
    *reason = DecodeFailure::BadArgument;
    return 0;
  }
  picture->Release();
  if (!imagePath || imagePath[0] == '\0') {
    *reason = DecodeFailure::BadArgument;
    return 0;
  }
  picture->Release();
  if (std::strlen(imagePath) >= MAX_PATH) {
    *reason = DecodeFailure::PathTooLong;
    return 0;
  }
  // A host that died outside any plug-in call (a plug-in's own thread, say) is started
  // again once for this image.
  int unblamedRestarts = 1;
  for (;;) {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) Stop(false);  // died while idle
    if (!process_ && !Start()) {
      *reason = DecodeFailure::HostCannotStart;
      return 0;
    }
    Outcome outcome = Send(static_cast<LONG>(HostRequest::Decode), imagePath, userValue);
    if (outcome == Outcome::Replied) break;

    std::string blamed;
    if (control_->callActive) {
      char plugin[MAX_PATH];
      CopyBounded(plugin, control_->callPlugin);
      blamed = plugin;
    }
    Stop(outcome == Outcome::Hung);
    bool known = false;
    for (const std::string& plugin : skipped_) known = known || plugin == blamed;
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
  return 1;
}
