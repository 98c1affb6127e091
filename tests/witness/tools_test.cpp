// The child-process runner the log witness uses.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "store/record_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Tools, CapturesBothStreamsAndTheExitCode) {
  // A non-zero exit makes ok() false, but the result still holds a value, because the tool did
  // run.
  auto r = platform::RunCapture("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 10s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->ok());
  EXPECT_NE(r->output.find("out\n"), std::string::npos);
  EXPECT_NE(r->output.find("err\n"), std::string::npos);
}

// A crontab is read from standard output alone, and a new one is handed
// over on standard input, larger than a pipe holds at once.
TEST(Tools, StandardOutputApartAndTextOnStandardInput) {
  auto r = platform::RunWith("/bin/sh", {"-c", "echo out; echo err >&2"}, 10s, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_NE(r->output.find("err\n"), std::string::npos);
  const std::string big(300000, 'x');
  r = platform::RunWith("/usr/bin/wc", {"-c"}, 10s, {big + "\n"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  // 300000 letters and the newline: a write cut short would show in this count.
  EXPECT_EQ(r->out, "300001\n");
}

TEST(Tools, ArgumentsReachTheToolWordForWord) {
  // printf repeats its format for each argument, so the brackets show where one ends; with a shell
  // in between, $HOME would be replaced.
  auto r = platform::RunCapture("/usr/bin/printf", {"[%s]", "a b; rm -rf x", "$HOME", ""}, 10s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->output, "[a b; rm -rf x][$HOME][]");
}

TEST(Tools, OnlyAbsolutePaths) {
  EXPECT_FALSE(platform::RunCapture("sh", {"-c", "true"}, 10s));
  EXPECT_FALSE(platform::IsExecutable("sh"));
  EXPECT_TRUE(platform::IsExecutable("/bin/sh"));
  EXPECT_FALSE(platform::IsExecutable("/etc/passwd"));
  EXPECT_FALSE(platform::IsExecutable("/"));
}

TEST(Tools, AToolPastItsLimitIsKilled) {
  auto start = Clock::now();
  auto r = platform::RunCapture("/bin/sh", {"-c", "echo started; sleep 20"}, 300ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->output, "started\n");
  // Far below the 20 seconds: a sleep left running could hold the output pipe open and keep the
  // reader waiting.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Tools, OutputBeyondTheCapIsDropped) {
  // 100000 bytes exceed a pipe's usual 64 KiB, so the runner has to keep reading past the cap or
  // head would block.
  auto r = platform::RunCapture("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 10s, 1000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->output.size(), 1000u);
}

TEST(Tools, StandardInputIsEmpty) {
  // cat returns at the end of its input, so an open one would run into the limit.
  auto r = platform::RunCapture("/bin/cat", {}, 10s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok());
  EXPECT_EQ(r->output, "");
}

}  // namespace
