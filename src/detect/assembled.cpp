#include "detect/assembled.h"

#include <algorithm>
#include <set>

#include "detect/chainscan.h"
#include "detect/deobfuscate.h"
#include "detect/shortcuts.h"
#include "detect/textfind.h"
#include "platform/regex.h"
#include "platform/unicode.h"

namespace detect {

namespace {

using platform::Regex;

constexpr std::string_view kTerm = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*))re";

// Bounds that keep a file of constants built from constants linear.
constexpr int kMaxPasses = 8;
constexpr size_t kMaxResolvedTotal = 2u << 20;
constexpr size_t kMaxValue = 64u << 10;
constexpr size_t kConcatBefore = 256, kConcatAfter = 512;

std::string join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

// The "+" chains, "." chains and constant declarations are read by the
// linear readers of chainscan.h, which give the same matches.
struct chainPatterns {
  Regex term{kTerm, Regex::Mode::kLatin1, shortcut::kTerm};
  Regex concat{join({kTerm, R"re((?:\s*\.\s*concat\s*\(\s*)re", kTerm, R"re((?:\s*,\s*)re", kTerm, R"re()*\s*\))+)re"}),
               Regex::Mode::kLatin1};
};

const chainPatterns& P() {
  static const chainPatterns p;
  return p;
}

int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool quotedTerm(std::string_view t) { return !t.empty() && (t[0] == '"' || t[0] == '\''); }

}  // namespace

namespace {

// Appends asmUnquote(literal) to out.
void appendUnquoted(std::string& out, std::string_view literal) {
  if (literal.size() < 2) return;
  std::string_view s = literal.substr(1, literal.size() - 2);
  if (s.find('\\') == std::string_view::npos) {
    out.append(s);
    return;
  }
  // The hex digits of an escape must all lie inside the literal.
  auto hexAt = [&s](size_t from, size_t n, unsigned* v) {
    if (from + n > s.size()) return false;
    *v = 0;
    for (size_t k = 0; k < n; ++k) {
      int h = hexVal(s[from + k]);
      if (h < 0) return false;
      *v = *v * 16 + static_cast<unsigned>(h);
    }
    return true;
  };
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) {
      out.push_back('\\');
      break;
    }
    const char c = s[i + 1];
    unsigned v = 0;
    i += 2;
    switch (c) {
      case '0': out.push_back('\0'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u':
        if (hexAt(i, 4, &v)) {
          // A lone surrogate has no UTF-8 form; it is written as U+FFFD.
          platform::utf8::Append(&out, (v >= 0xD800 && v <= 0xDFFF) ? platform::utf8::kReplacement : char32_t(v));
          i += 4;
        } else {
          out.push_back('u');
        }
        break;
      case 'x':
        if (hexAt(i, 2, &v)) {
          out.push_back(static_cast<char>(v));
          i += 2;
        } else {
          out.push_back('x');
        }
        break;
      default: out.push_back(c);
    }
  }
}

}  // namespace

std::string asmUnquote(std::string_view literal) {
  std::string out;
  appendUnquoted(out, literal);
  return out;
}

std::unordered_map<std::string, std::string> resolveConstStrings(std::string_view text) {
  // Only a name's last declaration counts; its terms are read again on each
  // pass rather than kept, so a large file of constants stays small in memory.
  // The names are kept as their places in the text, in the order they are
  // first declared, and looked up by their bytes.
  std::vector<std::string_view> order, rhs;
  std::unordered_map<std::string_view, size_t> index;
  forEachConstDecl(text, [&](std::string_view name, std::string_view value) {
    auto [it, fresh] = index.try_emplace(name, order.size());
    if (fresh) {
      order.push_back(name);
      rhs.push_back(value);
    } else {
      rhs[it->second] = value;
    }
  });
  enum : unsigned char { kOpen, kResolved, kGivenUp };
  std::vector<unsigned char> state(order.size(), kOpen);
  std::vector<std::string> values(order.size());
  // The names in the order they were resolved, the order the map is
  // filled in.
  std::vector<size_t> resolvedOrder;
  size_t total = 0;
  std::string value;
  for (int pass = 0; pass < kMaxPasses && total < kMaxResolvedTotal; ++pass) {
    bool progress = false;
    for (size_t k = 0; k < order.size(); ++k) {
      if (state[k] != kOpen) continue;
      value.clear();
      bool waiting = false, tooLong = false;
      P().term.ForEach(rhs[k], [&](std::string_view t) {
        if (t.empty() || t == "concat") return true;
        if (quotedTerm(t)) {
          appendUnquoted(value, t);
        } else {
          auto v = index.find(t);
          if (v == index.end() || state[v->second] != kResolved) {
            waiting = true;
            return false;
          }
          value += values[v->second];
        }
        if (value.size() > kMaxValue) tooLong = true;
        return !tooLong;
      });
      if (tooLong) {
        state[k] = kGivenUp;
        continue;
      }
      if (waiting) continue;
      total += value.size();
      values[k] = value;
      state[k] = kResolved;
      resolvedOrder.push_back(k);
      progress = true;
      if (total >= kMaxResolvedTotal) break;
    }
    if (!progress) break;
  }
  std::unordered_map<std::string, std::string> resolved;
  for (size_t k : resolvedOrder) resolved.emplace(std::string(order[k]), std::move(values[k]));
  return resolved;
}

std::vector<std::string> asmChains(std::string_view text) {
  std::vector<std::string> chains;
  forEachPlusChain(text, [&](std::string_view m) { chains.emplace_back(m); });
  forEachDotChain(text, [&](std::string_view m) {
    std::string c(m);
    for (char& ch : c)
      if (ch == '.') ch = '+';
    chains.push_back(std::move(c));
  });
  // The word as a pattern too, so that the screen's one pass over a text
  // tells first whether it can be in it.
  static const Regex concatWord("concat", Regex::Mode::kLatin1);
  if (!concatWord.MayMatch(text)) return chains;
  size_t prevEnd = 0;
  for (size_t pos = findText(text, "concat"); pos != std::string_view::npos; pos = findText(text, "concat", pos + 6)) {
    size_t lo = pos >= kConcatBefore ? pos - kConcatBefore : 0;
    if (lo < prevEnd) lo = prevEnd;
    size_t hi = std::min(text.size(), pos + kConcatAfter);
    if (lo >= hi) continue;
    P().concat.ForEach(text.substr(lo, hi - lo), [&](std::string_view m) { chains.emplace_back(m); });
    prevEnd = hi;
  }
  return chains;
}

asmJoined asmJoin(std::string_view chain, const std::unordered_map<std::string, std::string>& vars) {
  asmJoined out;
  int pieces = 0;
  bool failed = false;
  P().term.ForEach(chain, [&](std::string_view t) {
    if (t.empty() || t == "concat") return true;
    if (quotedTerm(t)) {
      out.text += asmUnquote(t);
    } else {
      auto v = vars.find(std::string(t));
      if (v == vars.end()) {
        failed = true;
        return false;
      }
      out.text += v->second;
    }
    ++pieces;
    failed = out.text.size() > kMaxValue;
    return !failed;
  });
  if (failed) return {};
  out.pieces = pieces;
  return out;
}

namespace {

// An escape takes at most six bytes (a "u" and four hex digits after the
// backslash) and gives at least one; each starts at a backslash the term
// pattern pairs with the byte after it.
size_t unquotedAtLeast(size_t bytes, size_t escapes) {
  return bytes > 5 * escapes ? bytes - 5 * escapes : 0;
}

}  // namespace

size_t asmUnquotedAtLeast(std::string_view literal) {
  if (literal.size() < 2) return 0;
  const std::string_view s = literal.substr(1, literal.size() - 2);
  size_t escapes = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++escapes;
      ++i;
    }
  }
  return unquotedAtLeast(s.size(), escapes);
}

bool asmJoinMayFit(std::string_view chain, const std::unordered_map<std::string, std::string>& vars, size_t limit) {
  // The pieces as the term pattern finds them: a chain holds whole terms
  // and, between them, only bytes that start none. Where a quoted piece
  // does not close as the pattern would close it, the pattern is left to
  // judge.
  const size_t n = chain.size();
  size_t least = 0;
  for (size_t i = 0; i < n;) {
    const char c = chain[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1, escapes = 0;
      for (;;) {
        if (j >= n) return true;
        if (chain[j] == c) break;
        if (chain[j] == '\\') {
          if (j + 1 >= n || chain[j + 1] == '\n') return true;
          ++escapes;
          j += 2;
        } else {
          ++j;
        }
      }
      least += unquotedAtLeast(j - i - 1, escapes);
      i = j + 1;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$') {
      size_t j = i + 1;
      while (j < n && ((chain[j] >= 'A' && chain[j] <= 'Z') || (chain[j] >= 'a' && chain[j] <= 'z') ||
                       (chain[j] >= '0' && chain[j] <= '9') || chain[j] == '_' || chain[j] == '$'))
        ++j;
      const std::string_view name = chain.substr(i, j - i);
      if (name != "concat") {
        if (vars.empty()) return false;
        auto v = vars.find(std::string(name));
        if (v == vars.end()) return false;
        least += v->second.size();
      }
      i = j;
    } else {
      ++i;
    }
    if (least > limit) return false;
  }
  return true;
}

bool namesConstant(std::string_view chain) {
  bool named = false;
  P().term.ForEach(chain, [&](std::string_view t) {
    named = !t.empty() && !quotedTerm(t) && t != "concat";
    return !named;
  });
  return named;
}

void forEachJoinPiece(std::string_view chain,
                      const std::function<void(const std::string* quoted, std::string_view name)>& fn) {
  P().term.ForEach(chain, [&](std::string_view t) {
    if (t.empty() || t == "concat") return;
    if (quotedTerm(t)) {
      const std::string text = asmUnquote(t);
      fn(&text, {});
    } else {
      fn(nullptr, t);
    }
  });
}

std::optional<asmView> newAsmChains(std::string_view data) {
  if (data.empty() || data.size() > kMaxDetectText) return std::nullopt;
  asmView view;
  view.chains = asmChains(data);
  return view;
}

void readAsmVars(asmView& view, std::string_view data) {
  if (view.varsRead) return;
  view.varsRead = true;
  // Chains of quoted pieces alone join without the constants, and reading
  // those is most of a view's cost on texts (prose, settings) whose chains
  // are all such.
  if (std::any_of(view.chains.begin(), view.chains.end(), namesConstant)) view.vars = resolveConstStrings(data);
}

std::optional<asmView> newAsmView(std::string_view data) {
  auto view = newAsmChains(data);
  if (view) readAsmVars(*view, data);
  return view;
}

std::vector<std::string> assembledHostsIn(const std::optional<asmView>& view) {
  if (!view) return {};
  std::set<std::string> hosts;
  for (const auto& c : view->chains) {
    auto j = asmJoin(c, view->vars);
    if (j.pieces < 2 || isMarkup(j.text)) continue;
    for (const auto& m : urlPattern().FindAllSubmatch(j.text)) {
      std::string host = asciiLower(m[1]);
      if (host.size() > 3 && !isNamespaceHost(host)) hosts.insert(std::move(host));
    }
  }
  return {hosts.begin(), hosts.end()};
}

}  // namespace detect
