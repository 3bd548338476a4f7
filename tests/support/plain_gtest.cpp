// A plain test program: one trivial test and the framework's own main,
// built with the test programs' flags. It is the yardstick for what a test
// program's start and exit cost (scripts/test-start-cost), not a test.
#include <gtest/gtest.h>

TEST(Plain, Passes) { EXPECT_EQ(1 + 1, 2); }
