// BMP input plug-in, by its own code (bmp_decoder.h and bmp_metadata.h say what it hands back).
#include "bmp_decoder.h"
#include "bmp_metadata.h"
#include "plugin_filters.h"
#include "spi_plugin.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora BMP plug-in 1.0",
     PLUGIN_FILTERS, "BMP ファイル"},
    bmp::IsBmpHead, bmp::DecodeBmp, bmp::ReadBmpMetadata,
};
