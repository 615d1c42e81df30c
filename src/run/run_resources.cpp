#include "run/run_resources.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Each writer thread holds its stack reservation and a compressor's state (zlib's
// deflate window and hash tables, libjpeg's buffers): a few megabytes at most.
const int kDefaultThreadCap = 32;

const size_t kMegabyte = 1024 * 1024;
const size_t kLeastBudget = 64 * kMegabyte;
const size_t kMostBudget = 1024 * kMegabyte;
// The 64-bit program's budget: this share of the physical memory, whatever the machine
// holds, as its address space bounds nothing.
const unsigned kPhysicalMemoryShareDivisor = 4;  // a quarter

}  // namespace

int DefaultThreads() {
  SYSTEM_INFO system;
  GetNativeSystemInfo(&system);
  int processors = static_cast<int>(system.dwNumberOfProcessors);
  if (processors < 1) processors = 1;
  return processors < kDefaultThreadCap ? processors : kDefaultThreadCap;
}

size_t MemoryBudget() {
  char text[32];
  DWORD length = GetEnvironmentVariableA("PELMORA_MEMORY_BUDGET_MB", text, sizeof(text));
  if (length > 0 && length < sizeof(text)) {
    char* end = nullptr;
    unsigned long megabytes = std::strtoul(text, &end, 10);
    if (*end == '\0' && megabytes >= 1 && megabytes <= 4096) return megabytes * kMegabyte;
  }

  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return kLeastBudget;
#ifdef _WIN64
  unsigned long long budget = status.ullTotalPhys / kPhysicalMemoryShareDivisor;
  if (budget < kLeastBudget) return kLeastBudget;
  return static_cast<size_t>(budget);
#else
  // A quarter of the free address space (2 GB, or 4 GB for a large-address-aware
  // process on 64-bit Windows) and half of the free physical memory.
  unsigned long long budget = status.ullAvailVirtual / 4;
  if (status.ullAvailPhys / 2 < budget) budget = status.ullAvailPhys / 2;
  if (budget < kLeastBudget) return kLeastBudget;
  if (budget > kMostBudget) return kMostBudget;
  return static_cast<size_t>(budget);
#endif
}
