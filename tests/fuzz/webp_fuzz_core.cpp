#include "plugin_fuzz_entry.h"

#include "webp/webp_decoder.h"
#include "webp/webp_metadata.h"

const FuzzedCore kFuzzedCore = {webp::IsWebpHead, webp::DecodeWebp, webp::ReadWebpMetadata};
