#include "plugin_fuzz_entry.h"

#include "heif/heif_decoder.h"
#include "heif/heif_metadata.h"

const FuzzedCore kFuzzedCore = {heif::IsHeifHead, heif::DecodeHeif, heif::ReadHeifMetadata};
