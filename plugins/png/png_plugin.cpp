// PNG input plug-in through libpng (png_decoder.h and png_metadata.h say what it hands back).
#include <png.h>

#include "png_decoder.h"
#include "png_metadata.h"
#include "plugin_filters.h"
#include "spi_plugin.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora PNG plug-in 1.0 (libpng " PNG_LIBPNG_VER_STRING ")",
     PLUGIN_FILTERS, "PNG ファイル"},
    png::IsPngHead, png::DecodePng, png::ReadPngMetadata,
};
