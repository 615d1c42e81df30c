#include "run/run_resources.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseThreads, TakesWholeNumbersFrom1To64) {
  struct Case { const char* text; int threads; } cases[] = {  // 0: refused
      {"1", 1}, {"8", 8}, {"64", 64}, {"064", 64}, {"0", 0}, {"65", 0}, {"100", 0},
      {"", 0}, {" 4", 0}, {"4 ", 0}, {"+4", 0}, {"-1", 0}, {"4.0", 0}, {"four", 0},
      {"99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int threads = -7;
    EXPECT_EQ(ParseThreads(c.text, &threads), c.threads != 0);
    EXPECT_EQ(threads, c.threads != 0 ? c.threads : -7) << "untouched when refused";
  }
}

TEST(DefaultThreads, OneToTheCapFittingTheAddressSpace) {
  int threads = DefaultThreads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 32);
}

}  // namespace
