// HEIC input plug-in through libheif and libde265 (heif_decoder.h says what it hands back).
#include <windows.h>

#include <libheif/heif_version.h>

#include "heif_decoder.h"
#include "spi_common.h"

namespace {

const char* const kInfo[] = {
    "00IN",
    "pelmora HEIC plug-in 1.0 (libheif " LIBHEIF_VERSION ")",
    "*.heic;*.heif",
    "HEIC ファイル",
};

}  // namespace

extern "C" {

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
