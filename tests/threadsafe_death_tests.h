// Death tests in a fresh process: the platform runs threads of its own (the
// clock, the bus), so a death test starts the test binary anew instead of
// forking this one. The style is set from a test environment, once
// GoogleTest's flags exist: set by a static object of the test's own file,
// it could come before GoogleTest's flag is made, which then overwrote it
// with the default (and left the first value's string unfreed).
#pragma once

#include <gtest/gtest.h>

namespace threadsafe_death_tests {

struct Style : ::testing::Environment {
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One environment per binary however many files include this.
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Style);

}  // namespace threadsafe_death_tests
