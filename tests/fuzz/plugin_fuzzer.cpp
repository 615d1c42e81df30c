// libFuzzer entry over one plug-in's decoding core.
#include "plugin_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzPluginCore(kFuzzedCore, data, size);
  return 0;
}
