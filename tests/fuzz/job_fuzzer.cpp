// libFuzzer entry over the job file reader.
#include "job_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzJobFile(data, size);
  return 0;
}
