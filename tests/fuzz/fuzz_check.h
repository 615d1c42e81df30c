// A check of a fuzz target: a failed one aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(condition)                                                     \
  do {                                                                       \
    if (!(condition)) {                                                      \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      abort();                                                               \
    }                                                                        \
  } while (0)
