// fpu_changes.spi: behaves like good.spi, but every entry point leaves the x87 control
// word and MXCSR changed (24-bit precision, rounding toward zero, flush to zero), as
// plug-ins from other compilers may. When an entry point finds them still changed from
// an earlier call, the host did not restore them: IsSupported then refuses, GetPicture
// answers 8, and the finding is logged.
#include <xmmintrin.h>

#include "test_plugin.h"

static const unsigned short kChangedControl = 0x0C7F;
static const unsigned int kChangedMxcsr = 0xFF80;

// True when the host restored what the previous call changed; then changes both again.
static bool HostRestored(const char* entry) {
  unsigned short control = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  unsigned int mxcsr = _mm_getcsr();
  bool restored = control != kChangedControl && (mxcsr & 0xFFC0) != (kChangedMxcsr & 0xFFC0);
  if (!restored) LogLine("%s found control=%04x mxcsr=%08x", entry, control, mxcsr);
  __asm__ __volatile__("fldcw %0" : : "m"(kChangedControl));
  _mm_setcsr(kChangedMxcsr);
  return restored;
}

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  HostRestored("GetPluginInfo");
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "changes the FPU state");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR data) {
  if (!HostRestored("IsSupported")) return 0;
  BYTE head[9];
  return IsTestImage(head, ReadSupportedHead(data, head, sizeof(head))) ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR buffer, LONG_PTR length, UINT, HLOCAL* info, HLOCAL* bits, FARPROC, LONG_PTR) {
  if (!HostRestored("GetPicture")) return 8;
  return DecodeTestImage(reinterpret_cast<const BYTE*>(buffer), length, info, bits, nullptr, 0);
}
