// JPEG input plug-in through libjpeg-turbo (jpeg_decoder.h and jpeg_metadata.h say what it
// hands back).
#include "jpeg_decoder.h"
#include "jpeg_metadata.h"
#include "plugin_filters.h"
#include "spi_plugin.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora JPEG plug-in 1.0 (libjpeg-turbo)",
     PLUGIN_FILTERS, "JPEG ファイル"},
    jpeg::IsJpegHead, jpeg::DecodeJpeg, jpeg::ReadJpegMetadata,
};
