#include "platform/regex.h"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

#include "platform/unicode.h"

namespace platform {

namespace {

RE2::Options optionsFor(Regex::Mode mode) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(mode == Regex::Mode::kLatin1 ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  // The marker tables compile into large automata; the default budget
  // would push big alternations onto the slow engine.
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

}  // namespace

Regex::Regex(std::string_view pattern, Mode mode)
    : re_(std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), optionsFor(mode))) {
  if (!re_->ok()) {
    // Every pattern is the program's own: a bad one is a build fault.
    std::fprintf(stderr, "kelt: bad built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), re_->error().c_str());
    std::abort();
  }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;

bool Regex::ok() const { return re_ && re_->ok(); }

bool Regex::Match(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::vector<std::string_view> Regex::FindSubmatch(std::string_view text) const {
  auto all = FindAllSubmatch(text, 1);
  if (all.empty()) return {};
  return std::move(all.front());
}

std::vector<std::string_view> Regex::FindAll(std::string_view text, int n) const {
  std::vector<std::string_view> out;
  for (auto& m : FindAllSubmatch(text, n)) out.push_back(m.front());
  return out;
}

std::vector<std::vector<std::string_view>> Regex::FindAllSubmatch(std::string_view text, int n) const {
  std::vector<std::vector<std::string_view>> out;
  if (n == 0) return out;
  const re2::StringPiece whole(text.data(), text.size());
  const int groups = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups));
  const size_t end = text.size();
  const bool latin1 = re_->options().encoding() == RE2::Options::EncodingLatin1;
  size_t pos = 0;
  size_t prevEnd = static_cast<size_t>(-1);
  while ((n < 0 || out.size() < static_cast<size_t>(n)) && pos <= end) {
    if (!re_->Match(whole, pos, end, RE2::UNANCHORED, sub.data(), groups)) break;
    const size_t mStart = static_cast<size_t>(sub[0].data() - text.data());
    const size_t mEnd = mStart + sub[0].size();
    bool accept = true;
    if (mEnd == pos) {
      // An empty match right where the previous one ended is not taken,
      // and the search moves on by one character so it cannot stall.
      if (mStart == prevEnd) accept = false;
      if (pos >= end) {
        pos = end + 1;
      } else if (latin1) {
        ++pos;
      } else {
        size_t len;
        utf8::Decode(text, pos, &len);
        pos += len;
      }
    } else {
      pos = mEnd;
    }
    prevEnd = mEnd;
    if (accept) {
      std::vector<std::string_view> m;
      m.reserve(sub.size());
      for (const auto& s : sub) m.emplace_back(s.data(), s.size());
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace platform
