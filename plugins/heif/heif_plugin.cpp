// HEIF input plug-in (HEIC and AVIF stills) through libheif, libde265 and dav1d
// (heif_decoder.h says what it hands back).
#include <windows.h>

#include <libheif/heif_version.h>

#include "heif_decoder.h"
#include "spi_common.h"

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

const char* const kInfo[] = {
    "00IN",
    "pelmora HEIF plug-in 1.1 (libheif " LIBHEIF_VERSION ")",
    // Cameras (Canon, Sony, Fujifilm) name their HEIF stills .HIF.
    "*.heic;*.heif;*.hif;*.avif",
    "HEIF・AVIF ファイル",
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE library = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, kHeifLibrary, &library);
  }
  return TRUE;
}

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::CopyInfoText(kInfo, sizeof(kInfo) / sizeof(kInfo[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR dw) { return spi::IsSupportedHead(dw, heif::IsHeifHead); }

int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, heif::DecodeHeif);
}

int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  return spi::kNotImplemented;
}

}  // extern "C"
