// The container readers a test program unpacks with, registered once
// before its first test as main registers them at start-up.
#ifndef KELT_TESTS_SUPPORT_READERS_H_
#define KELT_TESTS_SUPPORT_READERS_H_

#include <gtest/gtest.h>

#include "archive/register.h"

namespace kelt_test {

class ReadersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { archive::RegisterReaders(); }
};

// Use at namespace scope of a test file: KELT_TEST_REGISTER_READERS();
#define KELT_TEST_REGISTER_READERS() \
  [[maybe_unused]] const ::testing::Environment* const kReadersEnvironment = \
      ::testing::AddGlobalTestEnvironment(new ::kelt_test::ReadersEnvironment)

}  // namespace kelt_test

#endif  // KELT_TESTS_SUPPORT_READERS_H_
