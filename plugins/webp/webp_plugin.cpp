// WebP input plug-in through libwebp (webp_decoder.h and webp_metadata.h say what it hands
// back).
#include "plugin_filters.h"
#include "spi_plugin.h"
#include "webp_decoder.h"
#include "webp_metadata.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora WebP plug-in 1.0 (libwebp)",
     PLUGIN_FILTERS, "WebP ファイル"},
    webp::IsWebpHead, webp::DecodeWebp, webp::ReadWebpMetadata,
};
