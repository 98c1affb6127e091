#include "compress/buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "compress/codec_fixture.h"

namespace {

using kelt_test::PieceReader;

// What a window reads: the bytes it was asked for, a step over bytes, and
// where the stream ends, fails or passes the window's limit.
TEST(InputWindow, ReadsOnAsItMovesOn) {
  std::string data;
  for (int i = 0; i < 5000; i++) data += static_cast<char>(i * 7);
  PieceReader r(data, 333);
  compression::InputWindow w(r, 1024, data.size(), "too large");
  ASSERT_TRUE(w.Have(1000));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Data()), 1000), data.substr(0, 1000));
  w.Advance(900);
  // 100 bytes are left in the window; more are read behind them.
  ASSERT_TRUE(w.Have(1024));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Data()), 1024), data.substr(900, 1024));
  ASSERT_TRUE(w.Skip(3000));  // past the window's end
  ASSERT_TRUE(w.Have(100));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Data()), 100), data.substr(3900, 100));
  w.Advance(100);
  EXPECT_FALSE(w.Have(1001));
  EXPECT_EQ(w.Available(), 1000u);
  EXPECT_FALSE(w.Skip(1001));
  EXPECT_EQ(w.Available(), 0u);
  EXPECT_FALSE(w.Failure());
}

TEST(InputWindow, FailsOnAReadErrorOrPastItsLimit) {
  std::string data(4000, 'x');
  struct Case {
    const char* name;
    size_t failAt;
    uint64_t limit;
    const char* want;  // null: no failure
  } cases[] = {
      {"a read error", 2500, 4000, "disk gone"},
      {"exactly the limit", SIZE_MAX, 4000, nullptr},
      {"one byte past the limit", SIZE_MAX, 3999, "too large"},
  };
  for (const auto& c : cases) {
    PieceReader r(data, 700, c.failAt);
    compression::InputWindow w(r, 512, c.limit, "too large");
    while (w.Have(512)) w.Advance(512);
    w.Advance(w.Available());
    EXPECT_FALSE(w.Have(1)) << c.name;
    if (c.want) {
      ASSERT_TRUE(w.Failure()) << c.name;
      EXPECT_EQ(w.Failure()->message(), c.want) << c.name;
    } else {
      EXPECT_FALSE(w.Failure()) << c.name;
    }
  }
}

TEST(InputWindow, BytesInMemoryAreSeenWhole) {
  std::string data = "abcdef";
  compression::InputWindow w(data);
  EXPECT_TRUE(w.Have(6));
  EXPECT_FALSE(w.Have(7));
  EXPECT_TRUE(w.Skip(2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.Data()), w.Available()), "cdef");
}

}  // namespace
