// The settings reader's stream size helper.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/core/window.h"

namespace {

TEST(CoreStreamSize, SizeWithoutMovingThePosition) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  // Position 3 is neither the start nor the end, so a helper that seeks without restoring would
  // fail.
  std::fseek(f, 3, SEEK_SET);
  EXPECT_EQ(core_stream_size(f), 10u);
  EXPECT_EQ(std::ftell(f), 3);
  std::fclose(f);
}

}  // namespace
