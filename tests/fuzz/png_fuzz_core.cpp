#include "plugin_fuzz_entry.h"

#include "png/png_decoder.h"

const FuzzedCore kFuzzedCore = {png::IsPngHead, png::DecodePng};
