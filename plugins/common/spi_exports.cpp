// The exports of every input plug-in of ours, each handing its work to the plug-in's own
// texts, head test, decoder and metadata reader (kThisPlugin).
#include <windows.h>

#include "spi_common.h"
#include "spi_plugin.h"

extern "C" {

int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
  const spi::Plugin& plugin = spi::kThisPlugin;
  return spi::CopyInfoText(plugin.texts, sizeof(plugin.texts) / sizeof(plugin.texts[0]), infono, buf, buflen);
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR dw) { return spi::IsSupportedHead(dw, spi::kThisPlugin.isSupported); }

int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* info, HLOCAL* bits,
                      FARPROC progress, LONG_PTR data) {
  return spi::GetPictureWith(buf, len, flag, info, bits, progress, data, spi::kThisPlugin.decode);
}

int WINAPI GetPreview(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC, LONG_PTR) {
  return spi::kNotImplemented;
}

int WINAPI GetPictureMetadata(LPCSTR buf, LONG_PTR len, UINT flag, HLOCAL* meta) {
  return spi::GetMetadataWith(buf, len, flag, meta, spi::kThisPlugin.readMetadata);
}

}  // extern "C"
