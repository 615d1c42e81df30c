// pelmora_test_helper.dll: a DLL that needs_helper.spi imports. It lives only beside the
// plug-in, so the plug-in loads only when the host lets the plug-in's own folder be
// searched for its DLLs. Plain C calling convention: its name is the same undecorated one
// in the 32-bit and the 64-bit build.
#include <windows.h>

extern "C" int TestHelperAnswer(void) { return 1; }
