#include "plugin_fuzz_entry.h"

#include "webp/webp_decoder.h"

const FuzzedCore kFuzzedCore = {webp::IsWebpHead, webp::DecodeWebp};
