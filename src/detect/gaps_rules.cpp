#include "detect/gaps_rules.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "detect/decoderun.h"
#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/revshell.h"
#include "detect/secretread.h"
#include "detect/shortcuts.h"
#include "detect/shortcutscan.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "detect/trustanchor.h"
#include "inv/watch.h"
#include "platform/regex.h"

namespace detect {

namespace {

using platform::Regex;
using Groups = std::vector<std::string_view>;

Regex latin(std::string_view p) { return Regex(p, Regex::Mode::kLatin1); }
Regex latin(std::string_view p, const platform::Shortcut& s) { return Regex(p, Regex::Mode::kLatin1, s); }

// How far past a gate comparison its action may lie.
constexpr int64_t kGateWindow = 240;
// How far into a gate comparison's arguments a constant's name may stand.
constexpr size_t kGateNameReach = 80;
// How much of a sink call's arguments is read.
constexpr size_t kCallArgs = 400;
// How far past a login comparison its grant may lie.
constexpr int64_t kGrantWindow = 120;
constexpr double kRunaway = 1e15;

struct rules {
  Regex literalCompare = latin(R"re((?:strcmp|strncmp|strcasecmp|strstr|strncasecmp|memcmp)\s*\([^;{}]*?["'`]([^"'`\n]{4,64})["'`])re");
  Regex compareCall = latin(R"re((?:strcmp|strncmp|strcasecmp|strstr|strncasecmp|memcmp)\s*\()re");
  Regex gateDecl = latin(deobf(stored::kGateDecl), shortcut::kGateDecl);
  Regex gateExclude = latin(deobf(stored::kGateExclude));
  Regex gateAction = latin(deobf(stored::kGateAction));
  Regex comparedVar = latin(deobf(stored::kComparedVar));
  Regex dispatch = latin(deobf(stored::kDispatch));

  Regex sanitiser = latin(deobf(stored::kSanitiser));
  Regex assign = latin(deobf(stored::kAssign), shortcut::kAssign);
  Regex listAssign = latin(deobf(stored::kListAssign), shortcut::kListAssign);
  Regex name = latin(deobf(stored::kName));
  Regex copy = latin(deobf(stored::kCopy));
  Regex reference = latin(deobf(stored::kReference));
  Regex perlSink = latin(deobf(stored::kPerlSink));
  Regex perlBacktick = latin(R"re(`[^`\n]*\$(?:in\{|_(?:REQUEST|GET|POST)))re");

  Regex selfCompare = latin(deobf(stored::kSelfCompare));
  Regex operand = latin(deobf(stored::kOperand));
  Regex authLine = latin(deobf(stored::kAuthLine), shortcut::kAuthLine);
  Regex valueCompare = latin(deobf(stored::kValueCompare));
  Regex benign = latin(deobf(stored::kBenignValue));
  Regex authPath = latin(deobf(stored::kAuthPath));
  Regex grant = latin(deobf(stored::kGrant), shortcut::kGrant);
  Regex twoOperand = latin(deobf(stored::kTwoOperand));
  Regex constDecl = latin(deobf(stored::kConstDecl));

  Regex privField = latin(deobf(stored::kPrivField), shortcut::kPrivField);
  Regex compoundOp = latin(R"re([=!<>+\-*/%&|^]=)re");

  Regex loopUnbounded = latin(deobf(stored::kLoopUnbounded), shortcut::kLoopUnbounded);
  Regex loopBounded = latin(deobf(stored::kLoopBounded));
  Regex loopInit = latin(R"re(=\s*(\d+))re");
  // What lets a loop end or makes it wait: a loop that holds one of these
  // is a service loop, not a runaway (an iterator's next() ends it by
  // raising when the items run out, and Ruby's loop do ends when an
  // enumerator's .next runs out; a prompt or a read of a key waits for
  // the user; a coroutine's switch() hands control away).
  Regex loopLeaves = latin(
      R"re(\b(?:break|return|throw|exit|_exit|goto|raise|yield|die|last|panic|Exit|await|sleep|Sleep|usleep|nanosleep|select|poll|epoll_wait|accept|Accept|recv\w*|read\w*|Read\w*|gets|input|stdin|join|listen|serve\w*|Serve\w*|pause|setTimeout|setInterval|wait\w*|Wait\w*|prompt\w*|PROMPT|get_?(?:ch|char|c|line|key|event|input|next\w*))\b|\.get\s*\(|\bnext\s*\(|\.next\b|\.switch\s*\(|<-)re");
};

const rules& R() {
  static const rules r;
  return r;
}

struct ieLang {
  std::vector<std::string_view> exts;
  Regex input, sink;
  bool perl = false;
  bool python = false;
  // Python's input without the request handler's own fields, for a text
  // that serves no requests: those fields are the pattern's last
  // alternative, and no other alternative can begin inside one of its
  // matches, so this matches where the whole pattern has a match that is
  // not such a field. Without "self" the screen can pass over most texts.
  std::optional<Regex> unhandled = std::nullopt;
};

// The handler's fields as the last alternative of Python's input pattern.
constexpr std::string_view kHandlerFields = R"re(|\bself\s*\.\s*(?:path|headers|rfile)\b)re";

const std::vector<ieLang>& ieLangs() {
  static const std::vector<ieLang> langs = [] {
    std::vector<ieLang> v;
    v.push_back({{".php", ".php3", ".php4", ".php5", ".php7", ".phtml", ".inc"},
                 latin(deobf(stored::kInputPHP), shortcut::kInputPHP),
                 latin(R"re((?:^|[^.\w$>:])(?:eval|assert|system|passthru|[s]hell_exec|exec|proc_open|popen|pcntl_exec|create_function)\s*\()re")});
    v.push_back({{".pl", ".pm", ".cgi", ".pled"},
                 latin(deobf(stored::kInputPerl)),
                 latin(R"re((?:^|[^.\w$>:])(?:system|exec|eval|qx)\s*\()re"),
                 true});
    v.push_back({{".js", ".ts", ".mjs", ".cjs", ".jsx", ".tsx", ".mts", ".cts"},
                 latin(deobf(stored::kInputJS), shortcut::kInputJS),
                 latin(R"re((?:^|[^.\w$>:])(?:eval|execSync|execFileSync|exec|execFile|spawnSync|spawn|Function|runInNewContext|runInThisContext)\s*\()re",
                       shortcut::kSinkJS)});
    v.push_back({{".py", ".pyw"},
                 latin(deobf(stored::kInputPy), shortcut::kInputPy),
                 latin(R"re((?:^|[^.\w$>:])(?:eval|exec)\s*\(|\b(?:os\.system|os\.popen|commands\.getoutput)\s*\(|\bsubprocess\.(?:run|call|check_call|check_output|Popen)\s*\()re",
                       shortcut::kSinkPy),
                 false, true});
    const std::string py = deobf(stored::kInputPy);
    if (py.ends_with(kHandlerFields)) v.back().unhandled.emplace(latin(py.substr(0, py.size() - kHandlerFields.size()), shortcut::kInputPyNoHandler));
    return v;
  }();
  return langs;
}

const ieLang* ieLangFor(std::string_view path) {
  const std::string ext = pathExt(path);
  if (ext.empty()) return nullptr;
  for (const auto& l : ieLangs())
    for (auto e : l.exts)
      if (ext == e) return &l;
  return nullptr;
}

bool identByte(unsigned char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The lines of text: split at "\n", the last piece kept only when not empty.
template <class F>
bool eachLine(std::string_view text, F&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    if (fn(line)) return true;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

// The words of which an operand that holds a credential names one (any
// case): "pass" for the passwords and passphrases, "api_key" and "apikey".
constexpr std::string_view kCredentialWords[] = {"pass", "pwd",  "secret", "token", "credential", "apikey",
                                                 "api_key", "otp", "hmac",  "signature", "auth", "pin"};

char lowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool namesCredential(std::string_view operand) {
  for (size_t i = 0; i < operand.size(); ++i)
    for (std::string_view w : kCredentialWords) {
      if (operand.size() - i < w.size() || lowerByte(operand[i]) != w[0]) continue;
      size_t k = 1;
      while (k < w.size() && lowerByte(operand[i + k]) == w[k]) ++k;
      if (k == w.size()) return true;
    }
  return false;
}

// Whether text may compare a credential with itself: such an operand
// stands right before "==", "!=" or ".equals(" (white space aside), so the
// bytes an operand is made of before one of them must name a credential.
// The runs read lie between operators, so none is read twice.
bool maySelfCompare(std::string_view t) {
  auto operandByte = [](char c) { return identByte(static_cast<unsigned char>(c)) || c == '.' || c == '>' || c == '-'; };
  auto spaceByte = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  auto before = [&](size_t p, bool dotted) {
    while (p > 0 && (spaceByte(t[p - 1]) || (dotted && t[p - 1] == '.'))) --p;
    size_t s = p;
    while (s > 0 && operandByte(t[s - 1])) --s;
    return namesCredential(t.substr(s, p - s));
  };
  for (std::string_view op : {"==", "!=", "equals"})
    for (size_t p = findText(t, op); p != std::string_view::npos; p = findText(t, op, p + 1))
      if (before(p, op == "equals")) return true;
  return false;
}

// Variables compared with three or more different literals: command
// dispatchers, never secret checks.
std::unordered_set<std::string> dispatchVars(std::string_view text) {
  std::map<std::string, std::set<std::string>> seen;
  R().dispatch.ForEachSubmatch(
      text, [&](const std::vector<std::string_view>& m) { seen[std::string(m[1])].insert(std::string(m[2])); });
  std::unordered_set<std::string> out;
  for (const auto& [var, values] : seen)
    if (values.size() > 2) out.insert(var);
  return out;
}

bool comparesDispatchVar(std::string_view span, const std::unordered_set<std::string>& vars) {
  auto m = R().comparedVar.FindSubmatch(span);
  return !m.empty() && !m[1].empty() && vars.count(std::string(m[1]));
}

}  // namespace

bool inCommentLine(std::string_view data, size_t pos) {
  // The line's start is looked for a block at a time: a minified line
  // holds many matches and runs back a long way from each.
  const size_t upto = std::min(pos + 1, data.size());
  const void* nl = upto == 0 ? nullptr : memrchr(data.data(), '\n', upto);
  size_t ls = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) + 1 : 0;
  while (ls < pos && (data[ls] == ' ' || data[ls] == '\t')) ++ls;
  std::string_view line = data.substr(ls, pos - ls);
  for (std::string_view sign : {"#", "//", "*", "/*", "<!--", "--", ";", "::", "rem ", "REM ", "\"\"\"", "'''"})
    if (line.substr(0, sign.size()) == sign) return true;
  return false;
}

bool documentationNameAt(std::string_view data, size_t eq) {
  size_t e = eq;
  while (e > 0 && (data[e - 1] == ' ' || data[e - 1] == '\t')) --e;
  size_t w = e;
  while (w > 0 && identByte(static_cast<unsigned char>(data[w - 1]))) --w;
  const std::string name = asciiLower(data.substr(w, e - w));
  for (size_t start = 0; start <= name.size();) {
    size_t cut = name.find('_', start);
    if (cut == std::string::npos) cut = name.size();
    const std::string_view part = std::string_view(name).substr(start, cut - start);
    for (std::string_view d : {"doc", "docs", "documentation", "example", "examples", "return", "usage", "help",
                               "epilog", "description"})
      if (part == d) return true;
    start = cut + 1;
  }
  return false;
}

std::vector<std::pair<size_t, size_t>> tripleQuoted(std::string_view data) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t i = 0;
  // The next of each kind at or after i, looked for again only once i has
  // passed it: a file of many docstrings of one kind would otherwise be
  // read to its end for the other kind at each of them.
  size_t a = 0, b = 0;
  bool first = true;
  while (true) {
    if (first || (a != std::string_view::npos && a < i)) a = findText(data, "\"\"\"", i);
    if (first || (b != std::string_view::npos && b < i)) b = findText(data, "'''", i);
    first = false;
    size_t open = std::min(a, b);
    if (open == std::string_view::npos) break;
    std::string_view q = data.substr(open, 3);
    size_t close = data.find(q, open + 3);
    if (close == std::string_view::npos) {
      out.push_back({open, data.size()});
      break;
    }
    out.push_back({open, close + 3});
    i = close + 3;
  }
  return out;
}

bool mentionAt(std::string_view path, std::string_view data, size_t pos,
               std::optional<std::vector<std::pair<size_t, size_t>>>& quoted) {
  if (inCommentLine(data, pos)) return true;
  if (!isPyFile(path)) return false;
  if (!quoted) quoted = tripleQuoted(data);
  for (const auto& [a, b] : *quoted)
    if (pos >= a && pos < b) return true;
  return false;
}

std::string pathExt(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return {};
  return asciiLower(ext);
}

bool isNativeSource(std::string_view path) {
  static const std::unordered_set<std::string> exts = {".c",  ".h",  ".cc", ".cpp", ".cxx", ".hpp", ".hh",
                                                       ".m",  ".mm", ".go", ".rs",  ".java", ".cs"};
  return exts.count(pathExt(path)) > 0;
}

bool isJSFile(std::string_view path) {
  const std::string ext = pathExt(path);
  for (auto e : {".js", ".ts", ".mjs", ".cjs", ".jsx", ".tsx", ".mts", ".cts"})
    if (ext == e) return true;
  return false;
}

bool isDocPath(std::string_view path) {
  thread_local std::string last;
  thread_local bool known = false, doc = false;
  if (!known || path != last) {
    doc = inv::isDoc(path);
    last.assign(path);
    known = true;
  }
  return doc;
}

bool testFilePath(std::string_view path) {
  for (std::string_view folder : {"tests/", "test/", "testsuite/", "__tests__/", "testing/"}) {
    for (size_t at = path.find(folder); at != std::string_view::npos; at = path.find(folder, at + 1))
      if (at == 0 || path[at - 1] == '/') return true;
  }
  const size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base.starts_with("test_") && base.ends_with(".py")) return true;
  for (std::string_view end : {"_test.py", "_test.go", ".test.js", ".test.ts", ".spec.js", ".spec.ts"})
    if (base.ends_with(end)) return true;
  return false;
}

bool isPyFile(std::string_view path) {
  const std::string ext = pathExt(path);
  return ext == ".py" || ext == ".pyw";
}

std::vector<std::string> magicGateCaps(std::string_view path, std::string_view data) {
  if (!isNativeSource(path)) return {};
  // Every gate is a comparison call, and each of their names holds "cmp"
  // but strstr.
  if (!holdsText(data, "cmp") && !holdsText(data, "strstr")) return {};
  const rules& r = R();
  struct span {
    size_t s, e;
  };
  // Every gate starts at a comparison call: a text without one has none,
  // and its constants need not be read.
  std::vector<std::string_view> calls;
  r.compareCall.ForEach(data, [&](std::string_view m) { calls.push_back(m); });
  if (calls.empty()) return {};
  std::vector<span> spans;
  r.literalCompare.ForEach(data, [&](std::string_view m) {
    size_t s = offsetIn(data, m);
    spans.push_back({s, s + m.size()});
  });
  // A constant's name as a whole word among the first arguments of a
  // comparison call. One pass over the calls with a set of names keeps a
  // header of thousands of constants linear.
  std::unordered_set<std::string> names;
  r.gateDecl.ForEachSubmatch(data, [&](const std::vector<std::string_view>& m) {
    if (!m[1].empty()) names.emplace(m[1]);
    if (!m[3].empty()) names.emplace(m[3]);
  });
  if (!names.empty()) {
    for (std::string_view m : calls) {
      size_t s = offsetIn(data, m);
      size_t argStart = s + m.size();
      size_t stop = std::min(data.size(), argStart + kGateNameReach);
      size_t cut = data.find_first_of(";{}", argStart);
      if (cut != std::string_view::npos && cut < stop) stop = cut;
      size_t bestEnd = 0;
      for (size_t i = argStart; i < stop;) {
        if (!identByte(data[i])) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < data.size() && identByte(data[j])) ++j;
        bool wholeWord = i == 0 || !identByte(data[i - 1]);
        if (wholeWord && names.count(std::string(data.substr(i, j - i)))) bestEnd = j;
        i = j;
      }
      if (bestEnd) spans.push_back({s, bestEnd});
    }
  }
  if (spans.empty()) return {};
  const auto vars = dispatchVars(data);
  for (const auto& sp : spans) {
    std::string_view window = clipWindow(data, static_cast<int64_t>(sp.s), static_cast<int64_t>(sp.e) + kGateWindow);
    if (r.gateExclude.Match(window)) continue;
    if (comparesDispatchVar(data.substr(sp.s, sp.e - sp.s), vars)) continue;
    if (r.gateAction.Match(window)) return {"magic-gate"};
  }
  return {};
}

namespace {

// Where each tainted name took its outside input: the offsets of the
// assignments that gave it.
using taintMap = std::unordered_map<std::string, std::vector<size_t>>;

// How far from a use the assignment that tainted a name may stand. A
// bundle or a server module reuses short and generic names (e, t, cmd,
// path) in function after function; the input a name took in one function
// is not what the same name holds in another far from it.
constexpr size_t kTaintReach = 1500;

// What the taint rule reads of one text: its language, and for Python
// whether it serves requests, where the handler's own fields (self.path,
// self.headers, self.rfile) are the request; in any other class self.path
// is a path the program chose.
struct taintText {
  std::string_view data;
  const ieLang& lang;
  bool handler = true;
};

bool readsInput(const taintText& t, std::string_view text) {
  if (t.handler) return t.lang.input.Match(text);
  if (t.lang.unhandled) return t.lang.unhandled->Match(text);
  bool found = false;
  t.lang.input.ForEach(text, [&](std::string_view m) {
    found = !m.starts_with("self");
    return !found;
  });
  return found;
}

// Whether a Python function or class starts between from and at at a
// lesser indent than the line of from: the name there is another one.
bool otherScope(std::string_view data, size_t from, size_t at) {
  size_t lo = std::min(from, at), hi = std::max(from, at);
  size_t ls = lo == 0 ? 0 : data.rfind('\n', lo - 1);
  ls = ls == std::string_view::npos ? 0 : ls + 1;
  size_t indent = 0;
  while (ls + indent < data.size() && (data[ls + indent] == ' ' || data[ls + indent] == '\t')) ++indent;
  if (from > at) indent = std::numeric_limits<size_t>::max();  // a use above its assignment: any def between ends it
  for (size_t nl = data.find('\n', lo); nl != std::string_view::npos && nl < hi; nl = data.find('\n', nl + 1)) {
    size_t d = nl + 1;
    while (d < hi && (data[d] == ' ' || data[d] == '\t')) ++d;
    if (d - nl - 1 >= indent) continue;
    std::string_view rest = data.substr(d, std::min<size_t>(10, data.size() - d));
    if (rest.starts_with("def ") || rest.starts_with("async def ") || rest.starts_with("class ")) return true;
  }
  return false;
}

bool taintReaches(const taintText& t, const taintMap& tainted, std::string_view name, size_t at) {
  auto it = tainted.find(std::string(name));
  if (it == tainted.end()) return false;
  for (size_t from : it->second)
    if ((from <= at ? at - from : from - at) <= kTaintReach && !(t.lang.python && otherScope(t.data, from, at)))
      return true;
  return false;
}

// Whether text (which stands at offset at of the file) names a tainted
// name that took its input close enough to it.
bool holdsTainted(const taintText& t, std::string_view text, size_t at, const taintMap& tainted) {
  if (tainted.empty()) return false;
  bool found = false;
  R().reference.ForEachSubmatch(text, [&](const std::vector<std::string_view>& m) {
    std::string_view n = m[1].empty() ? m[2] : m[1];
    found = !n.empty() && taintReaches(t, tainted, n, at);
    return !found;
  });
  return found;
}

// The matches of one assignment pattern in a text, their groups read only
// when asked: most assignments of a text that reads input take none, and
// the engine spends far more on an assignment's groups than on finding it.
class assignments {
 public:
  assignments(const Regex& re, std::string_view text) : re_(re), text_(text), spans_(re.FindAll(text)) {
    groups_.resize(spans_.size());
  }
  size_t size() const { return spans_.size(); }
  std::string_view span(size_t i) const { return spans_[i]; }
  const Groups& groups(size_t i) {
    if (groups_[i].empty()) groups_[i] = re_.SubmatchAt(text_, offsetIn(text_, spans_[i]));
    return groups_[i];
  }

 private:
  const Regex& re_;
  std::string_view text_;
  std::vector<std::string_view> spans_;
  std::vector<Groups> groups_;
};

taintMap taintedNames(const taintText& t) {
  const std::string_view text = t.data;
  const rules& r = R();
  taintMap tainted;
  assignments assigns(r.assign, text), lists(r.listAssign, text);
  // An assignment's value ends its match and follows an operator or white
  // space, and the input patterns look at nothing before a match but that
  // it is no word byte (Perl's "param(" at the start of a text, or after a
  // byte of [^\w>]): input read in the value is read in the whole match.
  // A name the value copies or refers to stands in the whole match too. So
  // a match that reads no input and holds no tainted name gives nothing,
  // and its groups are not needed. (The reading that sets the handler's
  // fields aside match by match is left out: there a match in the whole
  // could hide one in the value.)
  const bool wholeTells = t.handler || t.lang.unhandled.has_value();
  auto passedOver = [&](std::string_view whole) {
    if (!wholeTells) return false;
    for (const auto& [name, where] : tainted)
      if (whole.find(name) != std::string_view::npos) return false;
    return !readsInput(t, whole);
  };
  auto add = [&](std::string name, size_t at) {
    auto& where = tainted[std::move(name)];
    if (std::find(where.begin(), where.end(), at) != where.end()) return false;
    where.push_back(at);
    return true;
  };
  for (int pass = 0; pass < 2; ++pass) {
    bool grew = false;
    for (size_t i = 0; i < assigns.size(); ++i) {
      if (passedOver(assigns.span(i))) continue;
      const Groups& m = assigns.groups(i);
      if (m.size() < 3) continue;
      const size_t at = offsetIn(text, m[0]);
      bool hit = readsInput(t, m[2]);
      if (!hit && !tainted.empty()) {
        auto c = r.copy.FindSubmatch(m[2]);
        hit = !c.empty() && !c[1].empty() && taintReaches(t, tainted, c[1], at);
      }
      // A sanitised value taints nothing, however it was computed.
      if (hit && !r.sanitiser.Match(m[2])) grew = add(std::string(m[1]), at) || grew;
    }
    for (size_t i = 0; i < lists.size(); ++i) {
      if (passedOver(lists.span(i))) continue;
      const Groups& m = lists.groups(i);
      if (m.size() < 3) continue;
      const size_t at = offsetIn(text, m[0]);
      if (!readsInput(t, m[2]) && !holdsTainted(t, m[2], at, tainted)) continue;
      for (const auto& n : r.name.FindAll(m[1])) grew = add(std::string(n), at) || grew;
    }
    if (!grew) break;
  }
  return tainted;
}

// The argument text of the call whose "(" is at open: up to its matching
// ")" or, failing that within the limit, everything the limit allows.
std::string_view callArgs(std::string_view data, size_t open) {
  size_t end = std::min(data.size(), open + kCallArgs);
  int depth = 0;
  for (size_t i = open; i < end; ++i) {
    if (data[i] == '(') {
      ++depth;
    } else if (data[i] == ')') {
      if (--depth == 0) return data.substr(open + 1, i - open - 1);
    }
  }
  return data.substr(open + 1, end - open - 1);
}

}  // namespace

std::vector<std::string> inputExecCaps(std::string_view path, std::string_view data) {
  const ieLang* lang = ieLangFor(path);
  if (!lang) return {};
  const rules& r = R();
  // Every taint starts at outside input: a text that reads none can only
  // run a form field through Perl's backticks.
  // Both of a handler's words are looked for in one pass.
  bool serves = !lang->python;
  if (!serves) forEachText(data, {"RequestHandler", "def do_"}, [&](size_t, size_t) { return !(serves = true); });
  const taintText t{data, *lang, serves};
  if (!readsInput(t, data)) {
    if (lang->perl && r.perlBacktick.Match(data)) return {"input-exec"};
    return {};
  }
  // The names are gathered only for a call whose arguments read no input
  // themselves: most texts that read input run nothing with it, and the
  // assignments are most of the rule's cost.
  std::optional<taintMap> tainted;
  bool hit = false;
  auto sink = [&](std::string_view m) {
    size_t s = offsetIn(data, m), e = s + m.size();
    size_t open = data.find('(', s);
    if (open == std::string_view::npos || open >= e) return true;
    std::string_view args = callArgs(data, open);
    bool isTainted = readsInput(t, args);
    if (!isTainted) {
      if (!tainted) tainted = taintedNames(t);
      isTainted = holdsTainted(t, args, s, *tainted);
    }
    hit = isTainted && !r.sanitiser.Match(args);
    return !hit;
  };
  lang->sink.ForEach(data, sink);
  if (!hit && lang->perl) r.perlSink.ForEach(data, sink);
  if (hit) return {"input-exec"};
  if (lang->perl && r.perlBacktick.Match(data)) return {"input-exec"};
  return {};
}

std::vector<std::string> authBypassCaps(std::string_view path, std::string_view data) {
  if (!isNativeSource(path)) return {};
  const rules& r = R();
  bool self = false;
  if (maySelfCompare(data)) r.selfCompare.ForEachSubmatch(data, [&](const std::vector<std::string_view>& m) {
    self = m[1] == m[3] && r.operand.Match(m[1]);
    return !self;
  });
  if (self) return {"auth-bypass"};
  // A line that matches is a match in the whole text: one pass tells
  // whether any line needs a look of its own.
  bool lineHit = r.authLine.Match(data) && eachLine(data, [&](std::string_view line) {
    if (!r.authLine.Match(line)) return false;
    auto v = r.valueCompare.FindSubmatch(line);
    return !v.empty() && !r.benign.Match(v[1]);
  });
  if (lineHit) return {"auth-bypass"};
  if (!r.authPath.Match(path) && !r.grant.Match(data)) return {};
  const auto vars = dispatchVars(data);
  auto grantsNear = [&](size_t end) {
    return r.grant.Match(clipWindow(data, static_cast<int64_t>(end), static_cast<int64_t>(end) + kGrantWindow));
  };
  bool granted = false;
  r.valueCompare.ForEachSubmatch(data, [&](const std::vector<std::string_view>& m) {
    if (r.benign.Match(m[1]) || comparesDispatchVar(m[0], vars)) return true;
    granted = grantsNear(offsetIn(data, m[0]) + m[0].size());
    return !granted;
  });
  if (granted) return {"auth-bypass"};
  // The constants are the same for every comparison: gathered once.
  std::unordered_set<std::string> localConsts;
  r.constDecl.ForEachSubmatch(data, [&](const std::vector<std::string_view>& m) {
    for (size_t g = 1; g < m.size(); ++g)
      if (!m[g].empty()) localConsts.emplace(m[g]);
  });
  if (localConsts.empty()) return {};
  r.twoOperand.ForEachSubmatch(data, [&](const std::vector<std::string_view>& m) {
    if (m[1] == m[2] || !localConsts.count(std::string(m[2]))) return true;
    granted = grantsNear(offsetIn(data, m[0]) + m[0].size());
    return !granted;
  });
  if (granted) return {"auth-bypass"};
  return {};
}

std::vector<std::string> privAssignCaps(std::string_view path, std::string_view data) {
  if (!isNativeSource(path)) return {};
  const rules& r = R();
  // A field match never spans a line, so the first match from a line's
  // start is that line's own first match: one search per matching line
  // instead of one per line.
  size_t lineStart = 0;
  while (lineStart < data.size()) {
    auto m = r.privField.FindSubmatch(data.substr(lineStart));
    if (m.empty()) break;
    if (m[0].size() >= 6 && !r.compoundOp.Match(m[0].substr(m[0].size() - 6))) return {"priv-assign"};
    size_t nl = data.find('\n', offsetIn(data, m[0]) + m[0].size());
    if (nl == std::string_view::npos) break;
    lineStart = nl + 1;
  }
  return {};
}

namespace {
double loopStart(std::string_view init) {
  auto m = R().loopInit.FindSubmatch(init);
  if (m.empty()) return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(m[1].data(), m[1].data() + m[1].size(), v);
  if (ec != std::errc() || p != m[1].data() + m[1].size()) return 0;
  return static_cast<double>(v);
}
}  // namespace

namespace {
// Where text may hold a loop head the patterns read: "for" or "loop"
// before "(" or "{", or "while" or "until" before a condition that is
// always true. Most texts (prose, and code whose loops have conditions)
// hold none, and the patterns only ever run on the lines around these.
// The four words are sought in one pass, so the heads come in order. No
// word starts inside another, so past a word followed by nothing but white
// space no head can stand.
// Whether the counting loop whose head goes on at j has no condition
// between its two semicolons (Go's for i := 0; ; i++ {), within its line.
bool emptyCondition(std::string_view text, size_t j) {
  for (size_t i = j; i < text.size() && i - j < 80 && text[i] != '\n' && text[i] != '{'; ++i) {
    if (text[i] != ';') continue;
    size_t k = i + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    return k < text.size() && text[k] == ';';
  }
  return false;
}

// Whether the rest of the line from j names a bound no loop reaches or an
// endless iterator: Go's for i := 0; i < 1e18; i++ {, Python's for i in
// range(int(1e15)):, range(10**18), range(sys.maxsize), a literal of
// fifteen digits or more, and for i in itertools.count():. Any number with
// an exponent counts, as the bounded pattern reads 1e15 and 0.1e16 alike.
bool endlessHint(std::string_view text, size_t j) {
  const size_t e = std::min(text.size(), j + 120);
  // The line's end is looked for only as far as it is read: prose holds a
  // "for" in most lines, and a text may run on without a line break.
  const void* nl = memchr(text.data() + j, '\n', e - j);
  const std::string_view line =
      text.substr(j, (nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : e) - j);
  for (std::string_view w : {"count(", "iter(int", "MaxInt64", "MaxUint64", "e18", "e19", "E18", "e+18", "**", "maxsize"})
    if (line.find(w) != std::string_view::npos) return true;
  size_t run = 0;
  for (char c : line) {
    if (run > 0 && (c == 'e' || c == 'E')) return true;
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 15) return true;
  }
  return false;
}

// Whether the rest of the line from j, as far as endlessHint reads it,
// holds anything emptyCondition or endlessHint look for: a ";" for the
// one, and for the other a pair of bytes from each of its words ("t(" of
// "count(", "r(" of "iter(int", "64", "e1", "E1", "+1", "**"), fifteen digits,
// a digit before "e" or "E", or "maxsize". Prose after "for" mostly holds
// none (its digits and parentheses stand alone), and this reads the line
// once where the two would read it a dozen times.
bool mayCountForever(std::string_view text, size_t j) {
  const size_t e = std::min(text.size(), j + 120);
  size_t i = j, run = 0;
  char prev = '\0';
  for (; i < e && text[i] != '\n'; prev = text[i++]) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    run = digit ? run + 1 : 0;
    if (c == ';' || run >= 15) return true;
    if (i == j) continue;
    if ((c == '(' && (prev == 't' || prev == 'r')) || (c == '*' && prev == '*') || (c == '4' && prev == '6') ||
        (c == '1' && (prev == 'e' || prev == 'E' || prev == '+')) ||
        ((c == 'e' || c == 'E') && prev >= '0' && prev <= '9'))
      return true;
  }
  return text.substr(j, i - j).find("maxsize") != std::string_view::npos;
}

// Whether the word w stands at j (no name's byte follows it).
bool wordAt(std::string_view text, size_t j, std::string_view w) {
  return text.compare(j, w.size(), w) == 0 &&
         (j + w.size() >= text.size() || !identByte(static_cast<unsigned char>(text[j + w.size()])));
}

constexpr std::string_view kLoopWords[] = {"for", "loop", "while", "until"};

#if defined(__x86_64__)
KELT_AVX2 inline __m256i load32(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KELT_AVX2 inline __m256i is32(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

// The first block of 32 places from i on (i >= 1, stepping by 32 while the
// block and the four bytes read past it fit) that holds a place the vector
// test lets through, with those places as the bits of *mask; the place
// where the bytes left are to be read one by one, with *mask zero, when
// none does. Kept apart from what is done at each place, so the loop holds
// its constants in registers.
KELT_AVX2 __attribute__((noinline)) size_t nextLoopWordBlock32(const char* s, size_t n, size_t i, unsigned* mask) {
  const __m256i caseBit = _mm256_set1_epi8(0x20), under = _mm256_set1_epi8('_');
  for (; n - i >= 32 + 4; i += 32) {
    const char* p = s + i;
    const __m256i a = load32(p), b1 = load32(p + 1), b2 = load32(p + 2), b3 = load32(p + 3), b4 = load32(p + 4);
    const __m256i hit = _mm256_or_si256(
        _mm256_and_si256(is32(b1, 'o'), _mm256_or_si256(_mm256_and_si256(is32(a, 'f'), is32(b2, 'r')),
                                                        _mm256_and_si256(is32(a, 'l'), is32(b3, 'p')))),
        _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(is32(a, 'w'), is32(b1, 'h')), is32(b4, 'e')),
                        _mm256_and_si256(_mm256_and_si256(is32(a, 'u'), is32(b1, 'n')), is32(b4, 'l'))));
    const __m256i vp = load32(p - 1);
    const __m256i named = _mm256_or_si256(
        _mm256_or_si256(shortcut::scan::within32(_mm256_or_si256(vp, caseBit), 'a', 'z'),
                        shortcut::scan::within32(vp, '0', '9')),
        _mm256_cmpeq_epi8(vp, under));
    *mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(named, hit)));
    if (*mask != 0) return i;
  }
  *mask = 0;
  return i;
}
#endif

// Calls fn(i, k) for each place i where kLoopWords[k] begins after no
// name's byte, in order, until fn returns false: the places forEachText
// finds for the four words, less those inside a name ("information",
// "therefore", "somewhere"), which are left out 32 or sixteen at a time
// with the places that hold no word's first and last bytes.
template <typename Fn>
void forEachLoopWord(std::string_view text, Fn&& fn) {
  const char* s = text.data();
  const size_t n = text.size();
  auto at = [&](size_t p) {
    if (p > 0 && identByte(static_cast<unsigned char>(s[p - 1]))) return true;
    // The words' first bytes differ, so the first byte names the one word
    // to compare.
    size_t k = 0;
    switch (s[p]) {
      case 'f': k = 0; break;
      case 'l': k = 1; break;
      case 'w': k = 2; break;
      case 'u': k = 3; break;
      default: return true;
    }
    const std::string_view w = kLoopWords[k];
    return n - p < w.size() || memcmp(s + p + 1, w.data() + 1, w.size() - 1) != 0 || fn(p, k);
  };
  if (n == 0 || !at(0)) return;
  size_t i = 1;
#if defined(__x86_64__)
  if (shortcut::scan::wideSearches.load(std::memory_order_relaxed)) {
    // Besides each word's first and last bytes, its second is tested:
    // "fa", "fi", "le", "us" lead many prose words that end like a loop
    // word.
    for (unsigned mask = 0;; i += 32) {
      i = nextLoopWordBlock32(s, n, i, &mask);
      if (mask == 0) break;
      for (; mask != 0; mask &= mask - 1)
        if (!at(i + static_cast<size_t>(__builtin_ctz(mask)))) return;
    }
  }
#endif
#if defined(__SSE2__)
  // The last bytes of the words stand 2, 3 and 4 places after their first.
  auto load = [&](size_t p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p)); };
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  for (; n - i >= 16 + 4; i += 16) {
    const __m128i a = load(i), b2 = load(i + 2), b3 = load(i + 3), b4 = load(i + 4);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(is(a, 'f'), is(b2, 'r')), _mm_and_si128(is(a, 'l'), is(b3, 'p'))),
        _mm_or_si128(_mm_and_si128(is(a, 'w'), is(b4, 'e')), _mm_and_si128(is(a, 'u'), is(b4, 'l'))));
    const __m128i named = shortcut::scan::wordBytes16(s + i - 1);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(named, hit)));
    for (; mask != 0; mask &= mask - 1)
      if (!at(i + static_cast<size_t>(__builtin_ctz(mask)))) return;
  }
#endif
  for (; i < n; ++i)
    if (!at(i)) return;
}

std::vector<size_t> loopHeads(std::string_view text) {
  std::vector<size_t> out;
  auto after = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
  };
  forEachLoopWord(text, [&](size_t i, size_t k) {
    const std::string_view w = kLoopWords[k];
    size_t j = after(i + w.size());
    if (j >= text.size()) return false;
    char c = text[j];
    bool head = false;
    if (w == "for" || w == "loop")
      head = c == '(' || c == '{' ||
             (w == "for" && mayCountForever(text, j) && (emptyCondition(text, j) || endlessHint(text, j))) ||
             (w == "loop" && wordAt(text, j, "do"));
    else if (w == "while")
      head = c == '(' || c == ':' || text.compare(j, 4, "true") == 0 || text.compare(j, 4, "True") == 0 ||
             text.compare(j, 4, "TRUE") == 0 || (c == '1' && j + 1 < text.size() && !identByte(text[j + 1]));
    else head = text.compare(j, 5, "false") == 0;
    if (head) out.push_back(i);
    return true;
  });
  return out;
}

// The longest body read: a longer loop does enough to be a program's main
// loop rather than a runaway.
constexpr size_t kLoopBody = 600;
// How much of a line before a loop head, and of the text after it, the
// loop patterns read: more than the longest head they match.
constexpr size_t kLoopLine = 200;
constexpr size_t kLoopHeadReach = 400;

bool spaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the Python line starting at ls, indented by indent, lies in a
// try: block, or in a block that expects an exception (with
// pytest.raises(...):, with self.assertRaises(...):), however deep inside
// it: such a loop ends by an exception, the usual way out of reading until
// the end. The blocks around it are read up to the function or class that
// holds it.
bool insideTry(std::string_view data, size_t ls, size_t indent) {
  size_t end = ls;
  for (int seen = 0; end > 0 && seen < 400 && indent > 0; ++seen) {
    size_t s = data.rfind('\n', end - 2 < end ? end - 2 : 0);
    s = (s == std::string_view::npos || end < 2) ? 0 : s + 1;
    std::string_view line = data.substr(s, end - 1 - s);
    size_t d = 0;
    while (d < line.size() && (line[d] == ' ' || line[d] == '\t')) ++d;
    if (d < line.size() && line[d] != '#' && line[d] != '\r' && d < indent) {
      std::string_view t = line.substr(d);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
      if (t == "try:") return true;
      if (t.starts_with("with ") && t.ends_with(":") &&
          (t.find("raises(") != std::string_view::npos || t.find("Raises(") != std::string_view::npos))
        return true;
      if (t.starts_with("def ") || t.starts_with("async def ") || t.starts_with("class ")) return false;
      indent = d;
    }
    if (s == 0) break;
    end = s;
  }
  return false;
}

// The body of a Ruby block that opens just before from, up to its "end":
// every "do", and every statement opened by a keyword at the start of a
// line (if, unless, while, until, case, begin, def, class, module), is
// closed by an "end" of its own. Nothing when it cannot be read within the
// limit.
std::optional<std::string_view> rubyBlock(std::string_view data, size_t from) {
  static constexpr std::string_view kOpeners[] = {"if",    "unless", "while", "until", "case",
                                                   "begin", "def",    "class", "module"};
  int depth = 1;
  bool lineStart = false;
  for (size_t i = from; i < data.size() && i - from <= kLoopBody; ++i) {
    const char c = data[i];
    if (c == '\n') {
      lineStart = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    const bool atLine = lineStart;
    lineStart = false;
    // A comment starts a line or follows a blank; a "#" elsewhere belongs
    // to a regular expression or an interpolation.
    if (c == '#' && (atLine || data[i - 1] == ' ' || data[i - 1] == '\t')) {
      while (i < data.size() && data[i] != '\n') ++i;
      lineStart = true;
      continue;
    }
    if (c == '"' || c == '\'') {
      size_t q = i + 1;
      while (q < data.size() && data[q] != c && data[q] != '\n') q += data[q] == '\\' ? 2 : 1;
      i = q;
      continue;
    }
    if (!identByte(static_cast<unsigned char>(c)) || (i > 0 && identByte(static_cast<unsigned char>(data[i - 1]))))
      continue;
    if (wordAt(data, i, "end")) {
      if (--depth == 0) return data.substr(from, i - from);
    } else if (wordAt(data, i, "do")) {
      ++depth;
    } else if (atLine) {
      for (std::string_view w : kOpeners)
        if (wordAt(data, i, w)) ++depth;
    }
  }
  return std::nullopt;
}

// The body of the loop whose head runs from head to end: the block in
// braces, the shell's words up to "done", Python's indented lines, or the
// one statement of a C-family loop. Nothing when it cannot be read within
// the limit.
std::optional<std::string_view> loopBody(std::string_view data, size_t head, size_t end) {
  std::string_view h = data.substr(head, end - head);
  // Ruby's loop do is closed by "end", not by the shell's "done".
  const size_t lead = h.find_first_not_of(" \t");
  if (lead != std::string_view::npos && h.substr(lead).starts_with("loop") && h.ends_with("do"))
    return rubyBlock(data, end);
  if (h.size() >= 2 && h.substr(h.size() - 2) == "do") {
    // Up to the "done" that closes this loop: a loop inside it has its
    // own do and done, and a way out may follow that inner done.
    auto word = [&](size_t i, size_t n) {
      return !identByte(static_cast<unsigned char>(data[i - 1])) &&
             (i + n >= data.size() || !identByte(static_cast<unsigned char>(data[i + n])));
    };
    int depth = 1;
    // A "do" past the limit ends the search, so none is looked for there.
    const std::string_view reach = data.substr(0, std::min(data.size(), end + kLoopBody + 2));
    for (size_t i = findText(reach, "do", end); i != std::string_view::npos && i - end <= kLoopBody;
         i = findText(reach, "do", i + 1)) {
      if (data.compare(i, 4, "done") == 0 && word(i, 4)) {
        if (--depth == 0) return data.substr(end, i - end);
      } else if (word(i, 2)) {
        ++depth;
      }
    }
    return std::nullopt;
  }
  if (!h.empty() && h.back() == ':') {
    // Python: the lines indented deeper than the head's own line.
    size_t ls = data.rfind('\n', head);
    ls = ls == std::string_view::npos ? 0 : ls + 1;
    size_t indent = 0;
    while (ls + indent < data.size() && (data[ls + indent] == ' ' || data[ls + indent] == '\t')) ++indent;
    if (insideTry(data, ls, indent)) return std::nullopt;
    size_t pos = data.find('\n', end);
    if (pos == std::string_view::npos) return std::nullopt;
    size_t stop = pos + 1;
    bool any = false;
    while (stop < data.size() && stop - end <= kLoopBody) {
      size_t nl = data.find('\n', stop);
      size_t le = nl == std::string_view::npos ? data.size() : nl;
      std::string_view line = data.substr(stop, le - stop);
      size_t d = 0;
      while (d < line.size() && (line[d] == ' ' || line[d] == '\t')) ++d;
      if (d < line.size() && line[d] != '#' && line[d] != '\r') {
        if (d <= indent) break;
        any = true;
      }
      stop = nl == std::string_view::npos ? data.size() : nl + 1;
    }
    if (!any || stop - end > kLoopBody) return std::nullopt;
    return data.substr(end, stop - end);
  }
  size_t p = end;
  if (!h.empty() && h.back() == '{') {
    p = end - 1;
  } else {
    while (p < data.size() && spaceByte(data[p])) ++p;
  }
  if (p < data.size() && data[p] == '{') {
    // A brace inside a string ("this.match('}')") is no block's.
    int depth = 0;
    for (size_t i = p; i < data.size() && i - p <= kLoopBody; ++i) {
      const char c = data[i];
      if (c == '"' || c == '\'' || c == '`') {
        size_t q = i + 1;
        while (q < data.size() && q - p <= kLoopBody && data[q] != c && (c == '`' || data[q] != '\n'))
          q += data[q] == '\\' ? 2 : 1;
        if (q >= data.size() || q - p > kLoopBody) return std::nullopt;
        if (data[q] == c) i = q;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return data.substr(p + 1, i - p - 1);
      }
    }
    return std::nullopt;
  }
  // One statement, up to its ";": a plain call, or nothing (a busy loop).
  size_t semi = data.find(';', p);
  if (semi == std::string_view::npos || semi - p > kLoopBody) return std::nullopt;
  std::string_view stmt = data.substr(p, semi - p);
  static const Regex plainCall = latin(R"re(^\s*(?:[\w$.]+\s*\([^;{}\n]*\))?\s*$)re");
  // A condition ("for (;;) if (...) x = f(); else break;") is no call: its
  // other branch may leave.
  static const Regex keyword = latin(R"re(^\s*(?:if|while|for|switch|with|else)\b)re");
  if (!plainCall.Match(stmt) || keyword.Match(stmt)) return std::nullopt;
  return stmt;
}
// Whether the "while" at head ends a block ("do { ... } while (true);"),
// and then the block before it as the do-while loop's body: nothing when
// it cannot be read within the limit. A block that is no do's leaves the
// "while" a loop of its own (is false).
struct doTail {
  bool is = false;
  std::optional<std::string_view> body;
};

// Whether the word w ends at d (what stands before it is no name's byte).
bool wordEndsAt(std::string_view data, size_t d, std::string_view w) {
  return d >= w.size() && data.compare(d - w.size(), w.size(), w) == 0 &&
         (d == w.size() || !identByte(static_cast<unsigned char>(data[d - w.size() - 1])));
}

size_t skipSpaceBack(std::string_view data, size_t d) {
  while (d > 0 && spaceByte(data[d - 1])) --d;
  return d;
}

// The opening sign matching the closing one at close, read backwards no
// further than from: npos when it is not found there.
size_t openingOf(std::string_view data, size_t close, size_t from, char open, char shut) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (from - i > kLoopBody) return std::string_view::npos;
    if (data[i] == shut) {
      ++depth;
    } else if (data[i] == open && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

doTail doWhileAt(std::string_view data, size_t head) {
  size_t close = skipSpaceBack(data, head);
  if (close == 0 || data[--close] != '}') return {};
  const size_t last = close;
  // The do's statement is a block, or a try statement whose blocks
  // ("do try { ... } catch (e) { ... } while (1);") are stepped over back
  // to its "try".
  for (int block = 0; block < 8; ++block) {
    const size_t i = openingOf(data, close, last, '{', '}');
    if (i == std::string_view::npos) return {true, std::nullopt};
    size_t d = skipSpaceBack(data, i);
    if (wordEndsAt(data, d, "do")) return {true, data.substr(i + 1, last - i - 1)};
    if (wordEndsAt(data, d, "try")) {
      const size_t t = skipSpaceBack(data, d - 3);
      if (!wordEndsAt(data, t, "do")) return {};
      return {true, data.substr(t, last - t)};
    }
    if (d > 0 && data[d - 1] == ')') {
      const size_t paren = openingOf(data, d - 1, last, '(', ')');
      if (paren == std::string_view::npos) return {};
      d = skipSpaceBack(data, paren);
    }
    if (!wordEndsAt(data, d, "catch") && !wordEndsAt(data, d, "finally")) return {};
    close = skipSpaceBack(data, d - (wordEndsAt(data, d, "catch") ? 5 : 7));
    if (close == 0 || data[--close] != '}') return {};
  }
  return {};
}
}  // namespace

namespace {
// Whether text may hold a bound of kRunaway or more as the bounded loop
// pattern writes one (digits, a fraction, an exponent): without an
// exponent such a number has sixteen digits or more before its point, and
// with one a digit stands right before its "e" or "E". Most loop lines
// hold neither, and this costs less than the pattern's search.
bool mayHoldRunawayBound(std::string_view text) {
  static_assert(kRunaway >= 1e15, "sixteen digits write the least bound without an exponent");
  size_t run = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++run >= 16) return true;
    } else {
      if (run > 0 && (c == 'e' || c == 'E')) return true;
      run = 0;
    }
  }
  return false;
}
}  // namespace

std::vector<std::string> runawayLoopCaps(std::string_view path, std::string_view data) {
  // A JSON file runs nothing: a loop in one is an example in its text.
  // A test drives endless loops on purpose (to test a timeout, an
  // interrupt or a parser of C source), under a runner that bounds it.
  // The path is asked first, so prose is not read for loop heads.
  if (isDocPath(path) || pathExt(path) == ".json" || testFilePath(path)) return {};
  const auto heads = loopHeads(data);
  if (heads.empty()) return {};
  std::optional<std::vector<std::pair<size_t, size_t>>> quoted;
  const rules& r = R();
  bool runaway = false;
  // Every match starts at a head (or at the start of its line), so the
  // patterns read only the lines around each head; a loop found twice is
  // judged twice alike.
  // Only the last kLoopLine bytes before a head are looked through for the
  // line's start: a minified line runs on for megabytes.
  auto around = [&](size_t h) {
    const bool far = h > kLoopLine;
    const size_t lo = far ? h - kLoopLine - 1 : 0;
    const void* nl = memrchr(data.data() + lo, '\n', h - lo + 1);
    const size_t ls = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data.data()) + 1 : far ? h : 0;
    return data.substr(ls, std::min(data.size(), h + kLoopHeadReach) - ls);
  };
  for (size_t h : heads) {
    r.loopUnbounded.ForEachSubmatch(around(h), [&](const std::vector<std::string_view>& m) {
      if (loopStart(m[1]) >= kRunaway) return true;
      size_t head = offsetIn(data, m[0]);
      if (mentionAt(path, data, head, quoted)) return true;
      const doTail tail = doWhileAt(data, head);
      auto body = tail.is ? tail.body : loopBody(data, head, head + m[0].size());
      runaway = body && !r.loopLeaves.Match(*body);
      return !runaway;
    });
    if (runaway) return {"runaway-loop"};
  }
  for (size_t h : heads) {
    if (data.compare(h, 3, "for") != 0) continue;
    const std::string_view window = around(h);
    if (!mayHoldRunawayBound(window)) continue;
    r.loopBounded.ForEachSubmatch(window, [&](const std::vector<std::string_view>& m) {
      double bound = 0;
      auto [p, ec] = std::from_chars(m[2].data(), m[2].data() + m[2].size(), bound);
      if (ec != std::errc() || p != m[2].data() + m[2].size()) return true;
      runaway = bound - loopStart(m[1]) >= kRunaway;
      return !runaway;
    });
    if (runaway) return {"runaway-loop"};
  }
  return {};
}

std::vector<std::string> toolchainPinCap(std::string_view path, std::string_view data) {
  static const std::unordered_map<std::string, Regex> pins = [] {
    std::unordered_map<std::string, Regex> m;
    m.emplace("go.mod", latin(deobf(stored::kPinGoMod)));
    m.emplace(".nvmrc", latin(R"re(v?(\d+)\.(\d+))re"));
    m.emplace(".python-version", latin(R"re((\d+)\.(\d+))re"));
    m.emplace(".ruby-version", latin(R"re((\d+)\.(\d+))re"));
    m.emplace("rust-toolchain", latin(R"re((\d+)\.(\d+))re"));
    m.emplace("runtime.txt", latin(R"re((\d+)\.(\d+))re"));
    m.emplace("global.json", latin(deobf(stored::kPinGlobalJSON)));
    m.emplace("rust-toolchain.toml", latin(deobf(stored::kPinRustToml)));
    m.emplace("dockerfile", latin(deobf(stored::kPinDockerfile)));
    return m;
  }();
  const std::string base = asciiLower(baseName(path));
  auto it = pins.find(base);
  if (it == pins.end()) return {};
  auto m = it->second.FindSubmatch(data);
  if (m.empty()) return {};
  auto num = [](std::string_view s, int64_t* out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  int64_t major = 0, minor = 0, scaled = 0, value = 0;
  if (!num(m[1], &major) || !num(m[2], &minor)) return {};
  // A number that cannot be held would fake or hide a downgrade.
  if (__builtin_mul_overflow(major, int64_t{1000}, &scaled) || __builtin_add_overflow(scaled, minor, &value))
    return {};
  return {"toolchain-pin:" + base + "/" + std::to_string(value)};
}

std::vector<std::string> gapCaps(std::string_view path, std::string_view data) {
  std::vector<std::string> out;
  auto add = [&out](std::vector<std::string> part) {
    for (auto& s : part) out.push_back(std::move(s));
  };
  add(magicGateCaps(path, data));
  add(inputExecCaps(path, data));
  add(authBypassCaps(path, data));
  add(privAssignCaps(path, data));
  add(runawayLoopCaps(path, data));
  add(toolchainPinCap(path, data));
  add(trustAnchors(path, data));
  add(revShellCaps(path, data));
  add(secretReadCaps(path, data));
  add(identitySentCaps(path, data));
  add(decodedRunCaps(path, data));
  add(fetchedRunCaps(path, data));
  return out;
}

}  // namespace detect
