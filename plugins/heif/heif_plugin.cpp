// HEIF input plug-in (HEIC and AVIF stills) through libheif, libde265 and dav1d
// (heif_decoder.h and heif_metadata.h say what it hands back).
#include <windows.h>

#include <libheif/heif_version.h>

#include "heif_decoder.h"
#include "heif_metadata.h"
#include "plugin_filters.h"
#include "spi_plugin.h"

namespace {

// libheif imports libde265 (dav1d is linked inside libheif); both carry their own copies
// of the C++ runtime and of winpthreads, which take thread-local storage slots when a DLL
// is loaded and never give them back. A host loads and frees the plug-in for every picture: kept loaded from the
// first load on, the two DLLs take their slots once per process.
#ifdef _WIN64
const wchar_t kHeifLibrary[] = L"libheif-x64.dll";
#else
const wchar_t kHeifLibrary[] = L"libheif-x86.dll";
#endif

}  // namespace

const spi::Plugin spi::kThisPlugin = {
    // Cameras (Canon, Sony, Fujifilm) name their HEIF stills .HIF.
    {"00IN", "pelmora HEIF plug-in 1.1 (libheif " LIBHEIF_VERSION ")",
     PLUGIN_FILTERS, "HEIF・AVIF ファイル"},
    heif::IsHeifHead, heif::DecodeHeif, heif::ReadHeifMetadata,
};

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE library = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, kHeifLibrary, &library);
  }
  return TRUE;
}
