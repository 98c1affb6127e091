#include "compress/allowance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "compress/buffer.h"

namespace {

using compression::Allowance;
using compression::Share;
constexpr int64_t kStep = Allowance::kStep;

// The allowance follows the machine: half its memory, or half a control
// group's limit below that, between 256 MiB and 8 GiB.
TEST(Allowance, IsAShareOfTheMachine) {
  constexpr int64_t GiB = int64_t{1} << 30;
  struct Case {
    int64_t physical, group, want;
  } cases[] = {
      {4 * GiB, 0, 2 * GiB},          // a small machine
      {64 * GiB, 0, 8 * GiB},         // a large one stops at the most
      {64 * GiB, 2 * GiB, GiB},       // a CI container's limit holds
      {GiB / 4, 0, GiB / 4},          // never below the least
      {0, 0, 8 * GiB},                // nothing known
  };
  for (const auto& c : cases)
    EXPECT_EQ(compression::MachineShare(c.physical, c.group), c.want) << c.physical << " " << c.group;
}

TEST(Allowance, SharesTakeWholeStepsAndGiveThemBack) {
  Allowance a(4 * kStep);
  {
    Share s(a);
    s.Cover(1);
    EXPECT_EQ(s.held(), kStep);
    s.Cover(kStep + 1);
    EXPECT_EQ(s.held(), 2 * kStep);
    s.Cover(kStep);  // never shrinks
    EXPECT_EQ(a.used(), 2 * kStep);
    Share moved = std::move(s);
    EXPECT_EQ(a.used(), 2 * kStep);
  }
  EXPECT_EQ(a.used(), 0);
  EXPECT_EQ(a.peak(), 2 * kStep);
}

TEST(Allowance, AStepThatIsNotFreeWaitsForAHolderToGiveBack) {
  Allowance a(2 * kStep);
  auto first = std::make_unique<Share>(a);
  first->Cover(2 * kStep);
  std::atomic<bool> got{false};
  std::thread second([&] {
    Share s(a);
    s.Cover(kStep);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(got);
  first.reset();
  second.join();
  EXPECT_TRUE(got);
  EXPECT_LE(a.peak(), 2 * kStep);
}

// Two holders that each need more than is left: the one that would
// otherwise wait for a waiting holder goes on past the allowance, the other
// waits for it, and both finish.
TEST(Allowance, HoldersThatAllWaitNeverDeadlock) {
  Allowance a(2 * kStep);
  std::latch holding(2);
  std::atomic<int> done{0};
  auto holder = [&] {
    Share s(a);
    s.Cover(kStep);
    holding.arrive_and_wait();
    s.Cover(3 * kStep);
    done++;
  };
  std::thread t1(holder), t2(holder);
  t1.join();
  t2.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(a.used(), 0);
  // One holder ran past the allowance, never both at once.
  EXPECT_EQ(a.peak(), 4 * kStep);
}

TEST(Buffer, BytesStayPutAsTheBufferFills) {
  compression::Buffer b(size_t{1} << 30);
  ASSERT_TRUE(b.Cover(16));
  uint8_t* at = b.data();
  ASSERT_TRUE(b.Append("0123456789abcdef", 16));
  ASSERT_TRUE(b.Cover(size_t{200} << 20));
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b.view(), "0123456789abcdef");
  EXPECT_EQ(b.held(), 4 * kStep);
  EXPECT_FALSE(b.Cover((size_t{1} << 30) + 1));
  EXPECT_FALSE(b.Append("x", 1) && b.Cover((size_t{1} << 30) + 1));
}

TEST(Buffer, EveryByteUpToTheSlackIsWritable) {
  // Limits on both sides of where a buffer moves to huge pages, and ones
  // that end inside a page.
  for (size_t limit : {size_t{1000}, size_t{4} << 20, (size_t{4} << 20) + 1, (size_t{5} << 20) + 4095,
                       (size_t{66} << 20) + 123}) {
    SCOPED_TRACE(limit);
    compression::Buffer b(limit);
    ASSERT_TRUE(b.Cover(limit));
    const size_t end = limit + compression::Buffer::kSlack;
    for (size_t i = 0; i < end; i++) b.data()[i] = static_cast<uint8_t>(i * 7);
    size_t wrong = 0;
    for (size_t i = 0; i < end; i++) wrong += b.data()[i] != static_cast<uint8_t>(i * 7);
    EXPECT_EQ(wrong, 0u);
    compression::Buffer moved = std::move(b);
    EXPECT_EQ(moved.data()[end - 1], static_cast<uint8_t>((end - 1) * 7));
  }
}

// A reader of ten bytes that does not say how long it is.
class tenBytes final : public platform::Reader {
 public:
  platform::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, left_);
    std::memset(buf, 'x', k);
    left_ -= k;
    return k;
  }

 private:
  size_t left_ = 10;
};

class failing final : public platform::Reader {
 public:
  platform::Result<size_t> Read(char*, size_t) override { return platform::Fail("read went wrong"); }
};

TEST(Buffer, ReadWholeStopsAtItsLimit) {
  struct Case {
    size_t limit;
    bool ok;
  } cases[] = {{10, true}, {9, false}, {100, true}};
  for (const auto& c : cases) {
    tenBytes unsized;
    auto got = compression::ReadWhole(unsized, c.limit, "too large");
    ASSERT_EQ(got.has_value(), c.ok) << c.limit;
    if (!got) {
      EXPECT_EQ(got.error().message(), "too large");
    } else {
      EXPECT_EQ(got->view(), std::string(10, 'x'));
    }
    std::string ten(10, 'x');
    platform::StringReader sized(ten);
    EXPECT_EQ(compression::ReadWhole(sized, c.limit, "too large").has_value(), c.ok) << c.limit;
  }
  failing bad;
  auto got = compression::ReadWhole(bad, 100, "too large");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read went wrong");
}

}  // namespace
