#include "witness/witness.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <mutex>

#include "platform/process.h"
#include "platform/timefmt.h"

namespace witness {
namespace {

constexpr const char* kLogger = "/usr/bin/logger";
constexpr const char* kJournalctl = "/usr/bin/journalctl";
// A log tool that hangs must not hold a run for long.
constexpr std::chrono::seconds kToolLimit{30};
// The newest events of this program that are looked at.
constexpr const char* kNewestCount = "400";

struct Tools {
  std::mutex mu;
  std::string writer = kLogger;
  std::string reader = kJournalctl;
  std::optional<bool> readable;
};

Tools& tools() {
  static Tools t;
  return t;
}

std::string writerPath() {
  std::lock_guard<std::mutex> g(tools().mu);
  return tools().writer;
}

std::string readerPath() {
  std::lock_guard<std::mutex> g(tools().mu);
  return tools().reader;
}

std::optional<int64_t> parseInt(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string line(std::string_view tag, int64_t height, std::string_view seal, std::string_view tool,
                 int64_t count, int64_t accepted) {
  std::string out = fmt::format("KELT-WITNESS t={} h={} id={} b={}", tag, height, seal, tool);
  if (count > 0) out += fmt::format(" n={}", count);
  if (accepted > 0) out += fmt::format(" a={}", accepted);
  return out;
}

const platform::Regex& witnessLinePattern() {
  static const platform::Regex re(
      R"(KELT-WITNESS t=([0-9a-f]+) h=(\d+) id=([0-9a-f]+)(?: b=([0-9a-f]*))?(?: n=(\d+))?(?: a=(\d+))?)");
  return re;
}

namespace {

// Whether a matched line carries the accepted count accepted (any line for
// a count below 0).
bool carries(const std::vector<std::string_view>& m, int64_t accepted) {
  if (accepted < 0) return true;
  if (m.size() < 7 || m[6].empty()) return accepted == 0;
  auto a = parseInt(m[6]);
  return a && *a == accepted;
}

std::optional<Witnessed> highestOf(std::string_view text, std::string_view tag, int64_t limit, int64_t accepted) {
  std::optional<Witnessed> best;
  for (const auto& m : witnessLinePattern().FindAllSubmatch(text)) {
    if (m.size() < 6 || m[1] != tag || !carries(m, accepted)) continue;
    auto h = parseInt(m[2]);
    if (!h || *h <= 0) continue;
    if (limit > 0 && *h > limit) continue;
    if (best && *h <= best->Height) continue;
    Witnessed w;
    w.Height = *h;
    w.Seal = std::string(m[3]);
    w.Tool = std::string(m[4]);
    if (auto n = parseInt(m[5]); n && !m[5].empty()) w.Count = *n;
    best = std::move(w);
  }
  return best;
}

}  // namespace

std::optional<Witnessed> highestUpTo(std::string_view text, std::string_view tag, int64_t limit) {
  return highestOf(text, tag, limit, -1);
}

std::optional<Witnessed> highestSinceAccept(std::string_view text, std::string_view tag, int64_t accepted) {
  int64_t lines = 0;
  for (const auto& m : witnessLinePattern().FindAllSubmatch(text)) {
    if (m.size() > 1 && m[1] == tag && carries(m, accepted)) ++lines;
  }
  return highestOf(text, tag, lines, accepted);
}

int64_t acceptedIn(std::string_view text, std::string_view tag) {
  // A line carries no proof of who wrote it, so an accept counts only as
  // far as the file itself saw the runs it excuses: lines of real receipts
  // before it, at heights the file can have had. A line appended to claim
  // an accept of 99 runs in a file that saw 5 excuses none of them.
  const int64_t limit = receiptsFor(text, tag);
  int64_t seen = 0;
  int64_t most = 0;
  for (const auto& m : witnessLinePattern().FindAllSubmatch(text)) {
    if (m.size() < 7 || m[1] != tag || m[3].size() != kSealIdDigits) continue;
    auto h = parseInt(m[2]);
    if (!h || *h <= 0 || *h > limit) continue;
    if (!m[6].empty()) {
      if (auto a = parseInt(m[6]); a && *a <= seen && *a > most) most = *a;
    }
    seen = std::max(seen, *h);
  }
  return most;
}

int64_t receiptsFor(std::string_view text, std::string_view tag) {
  int64_t n = 0;
  for (const auto& m : witnessLinePattern().FindAllSubmatch(text)) {
    if (m.size() > 1 && m[1] == tag) ++n;
  }
  return n;
}

bool Available() { return platform::IsExecutable(writerPath()); }

bool Readable() {
  std::string reader;
  {
    std::lock_guard<std::mutex> g(tools().mu);
    if (tools().readable) return *tools().readable;
    reader = tools().reader;
  }
  // A reader that is there but shows this account no log at all (no
  // journal kept, or none it may read) is no log either.
  bool ok = false;
  if (platform::IsExecutable(reader)) {
    auto r = platform::RunCapture(reader, {"-o", "cat", "--no-pager", "-q", "-n", "1"}, kToolLimit);
    ok = r && r->ok() && !r->output.empty();
  }
  std::lock_guard<std::mutex> g(tools().mu);
  if (!tools().readable) tools().readable = ok;
  return *tools().readable;
}

platform::Status Record(std::string_view tag, int64_t height, std::string_view seal, std::string_view tool,
                        int64_t count) {
  std::string writer = writerPath();
  auto r = platform::RunCapture(writer, {"-t", "kelt", line(tag, height, seal, tool, count)}, kToolLimit);
  if (!r) return std::unexpected(r.error());
  if (!r->ok()) return platform::Fail(fmt::format("{}: {}", writer, trimSpace(r->output)));
  return {};
}

std::optional<Witnessed> Newest(std::string_view tag, std::chrono::nanoseconds window) {
  std::string reader = readerPath();
  if (!platform::IsExecutable(reader)) return std::nullopt;
  int64_t now_s = platform::NowUTC().unix_nanos / 1000000000;
  int64_t since = now_s - std::chrono::duration_cast<std::chrono::seconds>(window).count();
  auto r = platform::RunCapture(reader,
                                {"-t", "kelt", "-o", "cat", "--no-pager", "-r", "-n", kNewestCount,
                                 fmt::format("--since=@{}", since)},
                                kToolLimit);
  if (!r || r->output.empty()) return std::nullopt;
  return highestUpTo(r->output, tag, 0);
}

void SetLogToolsForTest(const std::string& writer, const std::string& reader) {
  std::lock_guard<std::mutex> g(tools().mu);
  tools().writer = writer.empty() ? kLogger : writer;
  tools().reader = reader.empty() ? kJournalctl : reader;
  tools().readable.reset();
}

}  // namespace witness
