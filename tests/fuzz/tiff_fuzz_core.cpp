#include "plugin_fuzz_entry.h"

#include "tiff/tiff_decoder.h"
#include "tiff/tiff_metadata.h"

const FuzzedCore kFuzzedCore = {iftiff::IsTiffHead, iftiff::DecodeTiff, iftiff::ReadTiffMetadata};
