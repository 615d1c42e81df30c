#include "plugin_fuzz_entry.h"

#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_metadata.h"

const FuzzedCore kFuzzedCore = {jpeg::IsJpegHead, jpeg::DecodeJpeg, jpeg::ReadJpegMetadata};
