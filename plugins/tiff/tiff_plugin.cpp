// TIFF input plug-in through libtiff (tiff_decoder.h and tiff_metadata.h say what it hands
// back).
#include "plugin_filters.h"
#include "spi_plugin.h"
#include "tiff_decoder.h"
#include "tiff_metadata.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora TIFF plug-in 1.0 (libtiff)",
     PLUGIN_FILTERS, "TIFF ファイル"},
    iftiff::IsTiffHead, iftiff::DecodeTiff, iftiff::ReadTiffMetadata,
};
