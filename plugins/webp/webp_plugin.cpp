// WebP input plug-in through libwebp (webp_decoder.h says what it hands back).
#include <windows.h>

#include "spi_common.h"
#include "webp_decoder.h"

namespace {

const char* const kInfo[] = {
    "00IN",
    "pelmora WebP plug-in 1.0 (libwebp)",
    "*.webp",
    "WebP ファイル",
};

}  // namespace

extern "C" {

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  return spi::CopyInfoText(kInfo, sizeof(kInfo) / sizeof(kInfo[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR dw) { return spi::IsSupportedHead(dw, webp::IsWebpHead); }

int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, webp::DecodeWebp);
}

int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  return spi::kNotImplemented;
}

}  // extern "C"
