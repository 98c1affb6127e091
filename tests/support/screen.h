// What the console printed, for the tests of the commands' screens.
#ifndef KELT_TESTS_SUPPORT_SCREEN_H_
#define KELT_TESTS_SUPPORT_SCREEN_H_

#include <gtest/gtest.h>

#include <sstream>

#include "console/ui.h"

namespace testsupport {

// Colour off and standard output kept in out_ for the test's length.
class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    console::useColour = false;
    console::SetStreams(&out_, nullptr);
  }
  void TearDown() override { console::SetStreams(nullptr, nullptr); }
  std::ostringstream out_;
};

}  // namespace testsupport

#endif  // KELT_TESTS_SUPPORT_SCREEN_H_
