// pelmora_test_helper.dll: a DLL that needs_helper.spi imports. It lives only beside the
// plug-in, so the plug-in loads only when the host lets the plug-in's own folder be
// searched for its DLLs.
#include <windows.h>

extern "C" int WINAPI TestHelperAnswer(void) { return 1; }
