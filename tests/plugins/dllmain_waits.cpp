// Plug-ins whose DllMain does not come back, one build of this file each (WAIT_AT picks
// when), both otherwise good.spi (the test image format, decoded from memory):
//   hang_at_load.spi     waits in DllMain while it is being loaded, then fails the load;
//   hang_at_unload.spi   waits in DllMain while it is being unloaded, as a plug-in does
//                        that waits there for a thread of its own.
// Either gives up after two minutes (times PELMORA_TIME_SCALE), so that a program that
// never ends the wait still ends and the test fails on what it wrote.
#include <cstdlib>

#include "test_plugin.h"

#define LOAD 1
#define UNLOAD 2

namespace {

DWORD GiveUpMs() {
  char scale[32];
  DWORD got = GetEnvironmentVariableA("PELMORA_TIME_SCALE", scale, sizeof scale);
  double factor = got > 0 && got < sizeof scale ? std::atof(scale) : 1.0;
  return static_cast<DWORD>(120000 * (factor > 1.0 ? factor : 1.0));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#if WAIT_AT == LOAD
  if (reason == DLL_PROCESS_ATTACH) {
    Sleep(GiveUpMs());
    return FALSE;
  }
#elif WAIT_AT == UNLOAD
  if (reason == DLL_PROCESS_DETACH) Sleep(GiveUpMs());
#else
#error "WAIT_AT names no time to wait"
#endif
  return TRUE;
}

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "waits in DllMain");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT flag, HLOCAL* info, HLOCAL* bits, FARPROC progress,
                      LONG_PTR userValue) {
  LogLine("GetPicture");
  if ((flag & 7) != 1) return -1;
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits,
                         reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress)), userValue);
}
