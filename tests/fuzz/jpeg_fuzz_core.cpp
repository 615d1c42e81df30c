#include "plugin_fuzz_entry.h"

#include "jpeg/jpeg_decoder.h"

const FuzzedCore kFuzzedCore = {jpeg::IsJpegHead, jpeg::DecodeJpeg};
