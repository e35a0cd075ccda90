/*
 * Checks that try_write gives nothing while a reader or writer is held, and succeeds again once
 * that guard is gone.
 */
#include <gtest/gtest.h>

#include "common/locks.h"

namespace quillon {
namespace {

TEST(RwLockedTryWrite, OnlyWhenNobodyHoldsTheLock) {
  RwLocked<int> value(1);
  {
    auto reader = value.read();
    EXPECT_FALSE(value.try_write());
  }
  {
    auto writer = value.try_write();
    ASSERT_TRUE(writer);
    **writer = 2;
    EXPECT_FALSE(value.try_write());
  }
  EXPECT_EQ(*value.read(), 2);
  EXPECT_TRUE(value.try_write());
}

}  // namespace
}  // namespace quillon
