// Decisions whose every name comes from a scanned tree: the diff record,
// the SARIF log and the report page must always be well-formed, the page
// must never carry a "<" of outside text, and a path's URI form must hold
// only bytes that are safe in a URI.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "compare/decide.h"
#include "platform/json.h"
#include "report/diffjson.h"
#include "report/reportpage.h"
#include "report/sarif.h"

namespace {

using Text = std::function<std::string()>;

// Order matters here: denied records draw only from indices 0 to 3, so a change among the first
// four names changes which powers a denial can carry.
constexpr const char* kPowers[] = {"fetch",       "exec",  "shell-pipe",    "secrets",    "url",
                                   "persistence", "recon", "network-shell", "decode-run", "hidden-text"};
constexpr const char* kPaths[] = {".git/hooks/pre-commit", "CLAUDE.md",  "(image)/settings",
                                  "a/postinstall.sh",      "SHA256SUMS", "etc/cron.d/job",
                                  "web/package-lock.json"};

// The count is drawn before the strings, and text draws from the same provider, so the order of
// these calls decides which input bytes end up in which string.
std::vector<std::string> some(FuzzedDataProvider& in, const Text& text, size_t most) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, most));
  for (auto& s : out) s = text();
  return out;
}

std::vector<std::string> powers(FuzzedDataProvider& in) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& p : out) p = kPowers[in.ConsumeIntegralInRange<size_t>(0, std::size(kPowers) - 1)];
  return out;
}

inv::Entry entry(FuzzedDataProvider& in, const Text& text) {
  inv::Entry e;
  e.Path = in.ConsumeBool() ? kPaths[in.ConsumeIntegralInRange<size_t>(0, std::size(kPaths) - 1)] : text();
  if (in.ConsumeBool()) e.Archive = text();
  e.SHA256 = text();
  e.Size = in.ConsumeIntegral<int32_t>();
  e.Text = in.ConsumeBool();
  e.Caps = powers(in);
  e.Dests = some(in, text, 2);
  if (in.ConsumeBool()) e.Sealed = text();
  return e;
}

// One decision from the input; text gives each outside string.
compare::decision decisionOf(FuzzedDataProvider& in, const Text& text, std::vector<report::jsonDenied>* denied,
                          std::vector<std::string>* alarms) {
  // Once the input runs out, the provider gives false, empty strings and the low end of each
  // range, so the loops below still end; an int32 drawn without a range then becomes -2147483648.
  compare::decision d;
  d.curFiles = in.ConsumeIntegral<int32_t>();
  d.prevFiles = in.ConsumeIntegral<int32_t>();
  d.Shrank = in.ConsumeBool();
  d.Tampered = in.ConsumeBool();
  d.dispRoot = text();
  d.dispRootPrev = text();
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
    compare::Finding f;
    f.Entry = entry(in, text);
    // p refers into f, and the switch below moves f away, so everything keyed by the path must be
    // filled in before it. Findings with equal paths share one key, and a later assignment
    // replaces the earlier value.
    const std::string& p = f.Entry.Path;
    if (in.ConsumeBool()) d.known.insert(inv::CompareKey(d.curRoot, f.Entry));
    if (in.ConsumeBool()) d.gained[p] = powers(in);
    if (in.ConsumeBool()) d.arrivedWith[p] = in.ConsumeBool();
    if (in.ConsumeBool()) d.newDests[p] = some(in, text, 2);
    if (in.ConsumeBool()) d.modeGain[p] = some(in, text, 2);
    if (in.ConsumeBool()) d.countJumps[p] = some(in, text, 2);
    if (in.ConsumeBool()) d.settings[p] = some(in, text, 2);
    if (in.ConsumeBool()) d.signedGone[p] = true;
    // Braces evaluate their elements left to right, which function arguments do not promise, so
    // two runs over the same input fill these fields alike.
    if (in.ConsumeBool()) d.spliced[p] = {powers(in), some(in, text, 2), 1};
    if (in.ConsumeBool()) d.movedLinks[p] = {text(), in.ConsumeBool(), in.ConsumeBool()};
    if (in.ConsumeBool()) d.knownHosts.insert(text());
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        d.LookHere.push_back(std::move(f));
        break;
      case 1:
        d.Quiet.push_back(std::move(f));
        break;
      default:
        d.CouldNotRead.push_back(std::move(f));
        break;
    }
  }
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
    compare::Gone g;
    g.Entry = entry(in, text);
    g.Path = in.ConsumeBool() ? g.Entry.Path : text();
    d.Gone.push_back(g);
    if (in.ConsumeBool()) d.GoneLoud.push_back(g);
  }
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n) {
    d.Churn.push_back({in.ConsumeBool() ? "." : text(), 1, in.ConsumeBool()});
  }
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n) {
    journal::Gone g;
    g.Dir = text();
    g.Name = text();
    // A quarter of the int64 range, from -2^61 to 2^61 - 1: in nanoseconds, about 73 years either
    // way.
    g.When.unix_nanos = in.ConsumeIntegral<int64_t>() / 4;
    d.Came.push_back(g);
  }
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n) {
    denied->push_back({text(), text(), kPowers[in.ConsumeIntegralInRange<size_t>(0, 3)], text()});
  }
  *alarms = some(in, text, 2);
  return d;
}

struct Written {
  std::string diff, sarif, page;
};

// Called twice on the same input, so no draw may depend on without_lt or on what a string holds:
// one extra draw would shift the later ones, and the two pages would differ for reasons other than
// escaping.
Written write(const uint8_t* data, size_t size, bool without_lt) {
  FuzzedDataProvider in(data, size);
  // Outside strings as they came, or with every "<" written another way.
  // The code is prefix-free, so two texts that differ still differ and
  // the decision keeps its shape.
  const Text text = [&in, without_lt] {
    std::string s = in.ConsumeRandomLengthString(24);
    if (!without_lt) return s;
    std::string out;
    for (char c : s) {
      // "a<b" becomes a, 0x7f, 0x02, b, and a lone 0x7f becomes 0x7f, 0x01. Without the second
      // rule an input already holding 0x7f, 0x02 would look like a rewritten "<", and two map keys
      // could merge.
      if (c == '<' || c == '\x7f') {
        out += '\x7f';
        out += c == '<' ? '\x02' : '\x01';
      } else {
        out += c;
      }
    }
    return out;
  };
  std::vector<report::jsonDenied> denied;
  std::vector<std::string> alarms;
  const compare::decision d = decisionOf(in, text, &denied, &alarms);
  const std::string target = text();
  Written w;
  w.diff = report::encodeDiffJSON(report::buildDiffJSON(d, target, denied, alarms));
  report::sarifRunNotes notes{alarms, in.ConsumeBool(), in.ConsumeIntegralInRange(0, 5)};
  w.sarif = report::encodeSARIF(report::buildSARIF(d, target, denied, "0.1.49", in.ConsumeBool() ? &notes : nullptr));
  report::reportFacts facts;
  facts.targetPath = "/" + target;
  facts.name = text();
  facts.version = "0.1.49";
  facts.denied = denied;
  facts.alarms = alarms;
  w.page = report::buildReportPage(d, facts);
  return w;
}

size_t count(const std::string& s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

// Neither "?" nor "#" is accepted, as they would start a query or a fragment. A "%" passes here by
// itself; checkURI tests the digits after it.
bool uriByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~$&+,/:;=@%").find(static_cast<char>(c)) != std::string_view::npos;
}

void checkURI(std::string_view path) {
  const std::string u = report::sarifURI(path);
  if (u.starts_with("/")) std::abort();
  bool slash = false;
  for (size_t i = 0; i < u.size(); ++i) {
    const auto c = static_cast<unsigned char>(u[i]);
    if (!uriByte(c)) std::abort();
    if (c == '/') slash = true;
    // Before the first slash, a colon would make the text in front of it read as a scheme: "a:b"
    // aborts, while "a/b:c" passes.
    if (c == ':' && !slash) std::abort();
    // The length test comes first so no digit is read past the end: "%4" has size 2 and aborts at
    // i = 0, while "%41" goes on to the digit tests.
    if (c == '%' && (i + 2 >= u.size() || !std::isxdigit(static_cast<unsigned char>(u[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(u[i + 2])))) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Written w = write(data, size, false);
  if (!platform::json::Valid(w.diff) || !platform::json::Valid(w.sarif)) std::abort();
  const std::string open = "<script type=\"application/json\" id=\"kelt-report\">\n";
  const size_t b = w.page.find(open);
  const size_t e = w.page.find("\n</script>", b);
  if (b == std::string::npos || e == std::string::npos) std::abort();
  const std::string block = w.page.substr(b + open.size(), e - b - open.size());
  // JSON can write "<" as an escape, so a raw one is never needed, and without it no string in the
  // block can close the script element early.
  if (!platform::json::Valid(block) || block.find('<') != std::string::npos) std::abort();
  // The same decision with no "<" in any outside text: any "<" more in the
  // first page came from outside.
  if (count(w.page, '<') != count(write(data, size, true).page, '<')) std::abort();
  // This takes the raw input as one path, apart from the decision, so it also covers paths longer
  // than 24 bytes.
  checkURI(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
