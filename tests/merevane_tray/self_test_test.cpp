#include "merevane_tray/self_test.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// The self-test reads its samples with a fixed fetch time, so it passes in any year.
TEST(SelfTest, PassesOnTheBuiltInSamples) {
    EXPECT_EQ(run_speech_planning_self_test(), 0);
    EXPECT_EQ(run_self_test(), 0);
}

} // namespace
} // namespace merevane
