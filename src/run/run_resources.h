// How much of the machine a run uses: its writer threads and the bytes of decoded
// pictures it keeps mapped at once.
#pragma once

#include <cstddef>

// The number of logical processors, at most as many writer threads as the address space
// of a 32-bit process comfortably holds beside the pictures.
int DefaultThreads();

// The bytes of decoded pictures that may be held at once: in the 32-bit program a part of
// the free address space and of the free memory, within fixed bounds; in the 64-bit
// program a quarter of the physical memory (at least the 32-bit program's least). The environment
// variable PELMORA_MEMORY_BUDGET_MB, when set to a whole number of megabytes (1 or
// more), is used instead (for tests and measurements).
size_t MemoryBudget();
