#include "plugin_fuzz_entry.h"

#include "gif/gif_decoder.h"

const FuzzedCore kFuzzedCore = {gif::IsGifHead, gif::DecodeGif, nullptr};
