// One fuzz input: the bytes of a job file, run through every load and lookup.
#pragma once

#include <cstddef>
#include <cstdint>

// Aborts when a result breaks what the reader promises; sanitizers catch the rest.
void FuzzJobFile(const uint8_t* data, size_t size);
