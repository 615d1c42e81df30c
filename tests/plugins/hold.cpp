// hold.spi: decodes the test image format like good.spi, and two variants that hold the
// decode until the program reaches a state, so that end-to-end tests can act on a long
// job at a known point without guessing at times:
//   "HOLDCAN" + test image body: calls the progress callback until it answers non-zero
//     (the user stopped the run), then returns 1 (cancelled by the callback);
//   "HOLDVIS" + test image body: waits until the program (this process or, when the
//     plug-ins run in its host, the host's parent) shows its progress window and
//     the UI driver has recorded it (the window property "UiDriverSeen"), then decodes
//     the picture;
//   "HOLDEVR" + test image body: calls the progress callback over and over, whatever it
//     answers, as a plug-in does that never looks at the answer;
//   "HOLDBLK" + test image body: never calls the progress callback and blocks, as a
//     plug-in does inside one long step of a large decode.
// Each gives up after two minutes (times PELMORA_TIME_SCALE, as the test rig's other
// bounds) and decodes the picture, so a program that never reaches the state still ends
// and the test fails on what it wrote.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_plugin.h"

#include <tlhelp32.h>

namespace {

const DWORD kGiveUpMs = 120000;
const DWORD kPollMs = 10;

DWORD GiveUpMs() {
  char scale[32];
  DWORD got = GetEnvironmentVariableA("PELMORA_TIME_SCALE", scale, sizeof scale);
  double factor = got > 0 && got < sizeof scale ? std::atof(scale) : 1.0;
  return static_cast<DWORD>(kGiveUpMs * (factor > 1.0 ? factor : 1.0));
}

bool HasMagic(const BYTE* data, DWORD length, const char* magic) {
  return length >= 9 && std::memcmp(data, magic, 7) == 0;
}

// The process that started this one: the program, when the plug-ins run in its host.
DWORD ParentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD parent = 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

BOOL CALLBACK FindVisibleProgress(HWND window, LPARAM found) {
  static const DWORD parent = ParentProcessId();
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[64];
  if ((process == GetCurrentProcessId() || (parent != 0 && process == parent)) &&
      IsWindowVisible(window) &&
      GetClassNameA(window, name, sizeof name) && std::strcmp(name, "PelmoraProgress") == 0 &&
      GetPropA(window, "UiDriverSeen")) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

bool ProgressWindowShown() {
  bool found = false;
  EnumWindows(FindVisibleProgress, reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "hold test plug-in");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  DWORD got = ReadSupportedHead(data, head, sizeof(head));
  return IsTestImage(head, got) || HasMagic(head, got, "HOLDCAN") || HasMagic(head, got, "HOLDVIS") ||
         HasMagic(head, got, "HOLDEVR") || HasMagic(head, got, "HOLDBLK");
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR userValue) {
  if ((flag & 7) != 1 || length < 9) return -1;
  TestProgress callback =
      reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress));
  const BYTE* data = reinterpret_cast<const BYTE*>(buffer);
  const bool holdForCancel = HasMagic(data, static_cast<DWORD>(length), "HOLDCAN");
  const bool holdForWindow = HasMagic(data, static_cast<DWORD>(length), "HOLDVIS");
  const bool holdForEver = HasMagic(data, static_cast<DWORD>(length), "HOLDEVR");
  const bool holdBlocked = HasMagic(data, static_cast<DWORD>(length), "HOLDBLK");
  if (holdBlocked) Sleep(GiveUpMs());
  if (holdForCancel || holdForWindow || holdForEver) {
    const DWORD start = GetTickCount();
    const DWORD giveUpMs = GiveUpMs();
    while (GetTickCount() - start < giveUpMs) {
      if (holdForCancel && callback && callback(0, 1, userValue)) return 1;
      if (holdForEver && callback) callback(0, 1, userValue);
      if (holdForWindow && ProgressWindowShown()) break;
      Sleep(kPollMs);
    }
  }
  std::vector<BYTE> picture(data, data + length);
  std::memcpy(picture.data(), "TESTIMG", 7);
  return DecodeTestImage(picture.data(), length, info, bits, callback, userValue);
}
