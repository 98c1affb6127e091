// The chain readers against the patterns they stand for: any difference in
// the matches, or in a declaration's name or value, is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "detect/chainscan.h"
#include "platform/regex.h"

namespace {

using platform::Regex;
using Views = std::vector<std::string_view>;

// A backslash takes the next character with it, so "a\"b" is one quoted term; a bare name such as
// _x1 also counts.
const std::string kTerm = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*))re";
const std::string kQuoted = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'))re";

bool sameSpans(const Views& a, const Views& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares addresses, not characters, so the same word matched at another offset is a
    // difference; both lists must view the same buffer.
    if (a[i].data() != b[i].data() || a[i].size() != b[i].size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so each pattern is compiled once per process. One "+" is required: a + 'b' matches, a
  // alone does not.
  static const Regex plus(kTerm + R"re((?:\s*\+\s*)re" + kTerm + ")+", Regex::Mode::kLatin1);
  // The first two terms must be quoted, later ones may be names: "a"."b".c matches whole.
  static const Regex dot(kQuoted + R"re(\s*\.\s*)re" + kQuoted + R"re((?:\s*\.\s*)re" + kTerm + ")*",
                         Regex::Mode::kLatin1);
  // Group 1 is the name, group 2 the whole value: x: "a" + b; gives x and "a" + b, without the
  // terminator.
  static const Regex decl(R"re((?:(?:const|let|var)\s+)?([A-Za-z_$][A-Za-z0-9_$]*)\s*[:=]\s*()re" + kTerm +
                              R"re((?:\s*\+\s*)re" + kTerm + R"re()*)\s*(?:[;,)\]}\n]|$))re",
                          Regex::Mode::kLatin1);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Views got;
  detect::forEachPlusChain(text, [&](std::string_view m) { got.push_back(m); });
  if (!sameSpans(got, plus.FindAll(text))) std::abort();
  got.clear();
  detect::forEachDotChain(text, [&](std::string_view m) { got.push_back(m); });
  if (!sameSpans(got, dot.FindAll(text))) std::abort();

  Views names, values, wantNames, wantValues;
  detect::forEachConstDecl(text, [&](std::string_view n, std::string_view v) {
    names.push_back(n);
    values.push_back(v);
  });
  decl.ForEachSubmatch(text, [&](const Views& m) {
    // m[0] would be the whole match.
    wantNames.push_back(m[1]);
    wantValues.push_back(m[2]);
  });
  if (!sameSpans(names, wantNames) || !sameSpans(values, wantValues)) std::abort();
  return 0;
}
