#pragma once
// The end of every test binary's main: a binary whose tests were all skipped (its sample files
// are absent, say) exits with kSkippedExit, so that ctest shows it as skipped, not passed.

#include <gtest/gtest.h>

#include "support/corpus.h"

namespace testsupport {

inline int runAllTests() {
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (status == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0) return kSkippedExit;
  return status;
}

}  // namespace testsupport
