/*
 * Checks that Guard runs a function and turns whatever it throws into an error result, with the
 * reason put in place of %v in the caller's sentence.
 */
#include "platform/fault.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/cursor.h"

namespace platform {
namespace {

TEST(Fault, GuardTurnsEveryThrowIntoTheSentence) {
  const char* sentence = "could not read: %v";
  auto run = [&](auto thrower) {
    Result<int> r = Guard(sentence, [&]() -> Result<int> { thrower(); return 1; });
    return r.has_value() ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(run([] {}), "ok");
  EXPECT_EQ(run([] { throw ParserFault("unexpected end of data"); }), "could not read: unexpected end of data");
  EXPECT_EQ(run([] { throw std::bad_alloc(); }), "could not read: out of memory");
  EXPECT_EQ(run([] { throw std::length_error("vector"); }), "could not read: vector");
  // An int has no what() to quote, so a fixed text stands in for the reason.
  EXPECT_EQ(run([] { throw 7; }), "could not read: unknown fault");
}

TEST(Fault, StatusResultsAndSentencesWithoutAPlaceholder) {
  // The lambda must name its return type: with no return statement it would be deduced as void.
  Status s = Guard("x", []() -> Status { throw std::runtime_error("y"); });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "x");
  // Just the first %v is filled in; a later one stays as it is.
  EXPECT_EQ(FaultSentence("a %v b %v", "z"), "a z b %v");
}

}  // namespace
}  // namespace platform
