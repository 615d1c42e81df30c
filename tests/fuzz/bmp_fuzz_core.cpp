#include "plugin_fuzz_entry.h"

#include "bmp/bmp_decoder.h"

const FuzzedCore kFuzzedCore = {bmp::IsBmpHead, bmp::DecodeBmp};
