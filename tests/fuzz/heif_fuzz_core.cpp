#include "plugin_fuzz_entry.h"

#include "heif/heif_decoder.h"

const FuzzedCore kFuzzedCore = {heif::IsHeifHead, heif::DecodeHeif};
