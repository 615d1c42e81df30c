#include "plugin_fuzz_entry.h"

#include "bmp/bmp_decoder.h"
#include "bmp/bmp_metadata.h"

const FuzzedCore kFuzzedCore = {bmp::IsBmpHead, bmp::DecodeBmp, bmp::ReadBmpMetadata};
