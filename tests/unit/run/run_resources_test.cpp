#include "run/run_resources.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultThreads, OneToTheCapFittingTheAddressSpace) {
  int threads = DefaultThreads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 32);
}

}  // namespace
