// GIF input plug-in through giflib (gif_decoder.h says what it hands back; it hands over no
// metadata).
#include "gif_decoder.h"
#include "plugin_filters.h"
#include "spi_plugin.h"

const spi::Plugin spi::kThisPlugin = {
    {"00IN", "pelmora GIF plug-in 1.0 (giflib)",
     PLUGIN_FILTERS, "GIF ファイル"},
    gif::IsGifHead, gif::DecodeGif, nullptr,
};
