#include "plugin_fuzz_entry.h"

#include "tiff/tiff_decoder.h"

const FuzzedCore kFuzzedCore = {iftiff::IsTiffHead, iftiff::DecodeTiff};
