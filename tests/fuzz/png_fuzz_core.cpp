#include "plugin_fuzz_entry.h"

#include "png/png_decoder.h"
#include "png/png_metadata.h"

const FuzzedCore kFuzzedCore = {png::IsPngHead, png::DecodePng, png::ReadPngMetadata};
