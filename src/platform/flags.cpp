/*
 * Reads command words into typed variables owned by the caller, and converts between nanosecond
 * counts and texts such as "1h30m0s". Registration writes a default through the caller's pointer
 * and files a record in a list sorted by name. Parsing then walks the words, looks each option up
 * in that list and lets the record convert and store the value. The usage text is built from the
 * same records, so it follows whatever has been registered. Options must therefore be registered
 * before parsing, and the bound variables must outlive the parse.
 */
#include "platform/flags.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "platform/quote.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The duration messages quote their text with every byte outside
// printable ASCII as \xNN.
std::string durationQuote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  return out + "\"";
}

// This is 2^63, one above the largest int64_t and exactly the magnitude of the smallest.
// Magnitudes are gathered unsigned up to this bound, and kMax - 1 is the limit once the sign is
// known to be positive.
constexpr uint64_t kMax = uint64_t(1) << 63;

}  // namespace

// Adds up number-and-unit parts as an unsigned magnitude and applies the sign last. "1.5s" reads v
// = 1, f = 5 and scale = 10, giving 1000000000 + 5 * (1000000000 / 10) = 1500000000.
Result<int64_t> ParseDuration(std::string_view orig) {
  auto invalid = [&] { return Fail("time: invalid duration " + durationQuote(orig)); };
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" is zero too. Other numbers need a unit: "00" ends in the
  // missing unit error.
  if (s == "0") return 0;
  if (s.empty()) return invalid();
  uint64_t d = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // After this test v * 10 + 9 still fits in 64 bits, so the comparison with kMax below sees a
      // true value and not a wrapped one.
      if (v > kMax / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Digits beyond what f can hold are consumed but ignored, which loses precision rather
        // than failing. f and scale stop together, so f / scale remains the right fraction; ".25"
        // gives 25 and 100.
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMax) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // The unit runs to the next digit or point, which is how "1h30m" splits. A sign in the middle
    // becomes part of the unit, so "1h-30m" fails on the unknown unit "h-".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return Fail("time: missing unit in duration " + durationQuote(orig));
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\xC2\xB5s" || unitText == "\xCE\xBCs") unit = 1000;
    else if (unitText == "ms") unit = 1000000;
    else if (unitText == "s") unit = 1000000000;
    else if (unitText == "m") unit = 60 * uint64_t(1000000000);
    else if (unitText == "h") unit = 3600 * uint64_t(1000000000);
    else return Fail("time: unknown unit " + durationQuote(unitText) + " in duration " + durationQuote(orig));
    // Dividing the limit keeps the multiplication below from wrapping.
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The cast drops anything below a nanosecond, so "0.5ns" adds 0.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  // Negating while unsigned lets a magnitude of 2^63 become the smallest int64_t, which has no
  // positive counterpart.
  if (neg) return static_cast<int64_t>(0 - d);
  if (d > kMax - 1) return invalid();
  return static_cast<int64_t>(d);
}

namespace {

// ".12" for v = 12 at precision 2 of a fraction with trailing zeros gone;
// nothing when the fraction is zero. Returns the integer part.
uint64_t fmtFrac(std::string* out, uint64_t v, int prec) {
  // Digits come off the right end, and print turns on at the first one that is not zero, which
  // drops trailing zeros. With v = 1500 and prec = 3, *out "ms" would become ".5ms" and 1 is
  // returned.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) *out = "." + digits + *out;
  return v;
}

void fmtInt(std::string* out, uint64_t v) { *out = std::to_string(v) + *out; }

}  // namespace

// Builds the text from right to left: the unit goes in first, then fraction and integer are put
// before it. 5400000000000 leaves 5400 seconds, then 90 minutes, then 1 hour, and reads "1h30m0s".
std::string FormatDuration(int64_t nanos) {
  uint64_t u = static_cast<uint64_t>(nanos);
  bool neg = nanos < 0;
  // Unsigned negation also gives the right magnitude, 2^63, for the smallest int64_t.
  if (neg) u = 0 - u;
  std::string out;
  if (u < 1000000000) {
    int prec;
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      out = "ns";
    } else if (u < 1000000) {
      prec = 3;
      out = "\xC2\xB5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = fmtFrac(&out, u, prec);
    fmtInt(&out, u);
  } else {
    out = "s";
    u = fmtFrac(&out, u, 9);
    fmtInt(&out, u % 60);
    u /= 60;
    // Larger units appear only when something is left for them, but smaller ones stay even at
    // zero: 3600 seconds is "1h0m0s".
    if (u > 0) {
      out = "m" + out;
      fmtInt(&out, u % 60);
      u /= 60;
      if (u > 0) {
        out = "h" + out;
        fmtInt(&out, u);
      }
    }
  }
  if (neg) out = "-" + out;
  return out;
}

namespace flags {

namespace {

// Tells Flag::Set how to convert the text and what the untyped target points to. kInt and
// kDuration both store an int64_t.
enum class Type { kString, kBool, kInt, kDuration, kList };

// Only these exact spellings count, so "tRUE" and "yes" fail. *out is written only on success.
bool parseBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (s == t) return *out = true, true;
  }
  for (auto f : kFalse) {
    if (s == f) return *out = false, true;
  }
  return false;
}

// Whether underscores in an integer literal only separate digits.
bool underscoreOK(std::string_view s) {
  // saw remembers the previous character's class: '^' at the start, '0' for a digit, '_' for an
  // underscore, '!' for anything else. An underscore needs a digit on both sides, so "1_000"
  // passes while "_1", "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // A base prefix counts as a digit, which allows "0x_1f".
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An integer with an optional sign and a 0x, 0o, 0b or 0 prefix; the
// error is "parse error" or "value out of range".
std::string parseInt(std::string_view s0, int64_t* out) {
  std::string_view s = s0;
  if (s.empty()) return "parse error";
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return "parse error";
  }
  unsigned base = 10;
  if (s[0] == '0') {
    auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    // Requiring three characters sends a bare "0x" to the octal branch, where 'x' is no digit and
    // gives a parse error.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      // Dropping the zero leaves nothing of "0", and the loop then yields 0. "010" is 8, and "08"
      // is a parse error.
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false, range = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      // Placement is judged after the loop on the full text, because the prefix matters there.
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return "parse error";
    }
    if (d >= base) return "parse error";
    // Scanning goes on after an overflow so that a bad character further along is still reported
    // as a parse error.
    if (range) continue;
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) {
      range = true;
      continue;
    }
    n = n * base + d;
  }
  if (underscores && !underscoreOK(s0)) return "parse error";
  if (range) return "value out of range";
  if (!neg && n > kMax - 1) return "value out of range";
  // The negative side reaches one further, so "-9223372036854775808" is accepted.
  if (neg && n > kMax) return "value out of range";
  *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return "";
}

}  // namespace

// One registered option. target is borrowed from the caller and must point to the C++ type that
// goes with type, since Set casts it without a check.
struct FlagSet::Flag {
  Type type;
  std::string name;
  std::string usage;
  std::string def_text;  // the default as the usage shows it
  // When true, Usage leaves the default out. List options keep this initial value and have no
  // default text.
  bool zero_default = true;
  void* target = nullptr;
  bool given = false;

  // Empty on success, else the reason ("parse error").
  std::string Set(std::string_view v) {
    switch (type) {
      case Type::kString:
        *static_cast<std::string*>(target) = std::string(v);
        return "";
      case Type::kBool: {
        bool b;
        if (!parseBool(v, &b)) return "parse error";
        *static_cast<bool*>(target) = b;
        return "";
      }
      case Type::kInt: {
        int64_t n;
        // The value goes through a local, so a failed conversion leaves the caller's variable as
        // it was.
        std::string err = parseInt(v, &n);
        if (err.empty()) *static_cast<int64_t*>(target) = n;
        return err;
      }
      case Type::kDuration: {
        auto d = ParseDuration(v);
        // The detailed message from ParseDuration is dropped; Parse wraps this short reason in its
        // own line.
        if (!d) return "parse error";
        *static_cast<int64_t*>(target) = *d;
        return "";
      }
      case Type::kList:
        // Each occurrence appends, whereas the other kinds overwrite and the last one wins.
        static_cast<std::vector<std::string>*>(target)->emplace_back(v);
        return "";
    }
    return "parse error";
  }
};

FlagSet::FlagSet(std::string name, std::ostream* err) : name_(std::move(name)), err_(err) {}
// Defined here, where Flag is complete, because destroying the unique_ptr elements needs the full
// type.
FlagSet::~FlagSet() = default;

void FlagSet::add(std::unique_ptr<Flag> f) {
  // Registering a name again replaces the earlier option, which keeps names unique. The insertion
  // below keeps the list in ascending name order, the order Usage prints.
  std::erase_if(flags_, [&](const auto& g) { return g->name == f->name; });
  auto at = std::lower_bound(flags_.begin(), flags_.end(), f->name,
                             [](const auto& g, const std::string& n) { return g->name < n; });
  flags_.insert(at, std::move(f));
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->type = Type::kString;
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->zero_default = def.empty();
  f->def_text = Quote(def);
  f->target = target;
  add(std::move(f));
}

void FlagSet::Bool(bool* target, std::string name, bool def, std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->type = Type::kBool;
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->zero_default = !def;
  f->def_text = def ? "true" : "false";
  f->target = target;
  add(std::move(f));
}

void FlagSet::Int(int64_t* target, std::string name, int64_t def, std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->type = Type::kInt;
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->zero_default = def == 0;
  f->def_text = std::to_string(def);
  f->target = target;
  add(std::move(f));
}

void FlagSet::Duration(int64_t* target_nanos, std::string name, int64_t def, std::string usage) {
  *target_nanos = def;
  auto f = std::make_unique<Flag>();
  f->type = Type::kDuration;
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->zero_default = def == 0;
  // The usage shows the readable form: a default of 90000000000 appears as "(default 1m30s)".
  f->def_text = FormatDuration(def);
  f->target = target_nanos;
  add(std::move(f));
}

void FlagSet::List(std::vector<std::string>* target, std::string name, std::string usage) {
  target->clear();
  auto f = std::make_unique<Flag>();
  f->type = Type::kList;
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->target = target;
  add(std::move(f));
}

// The flag remains owned by flags_, and the pointer is good until an option of the same name is
// registered again.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

bool FlagSet::Given(std::string_view name) const {
  const Flag* f = find(name);
  return f != nullptr && f->given;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& f : flags_) {
    std::string b = "  -" + f->name;
    // A word in backquotes inside the text names the value and loses its
    // quotes; otherwise the kind names it.
    std::string usage = f->usage;
    std::string word;
    // With the text "write to `file` now", word becomes "file" and the text "write to file now". A
    // single backquote has no partner, so it stays and the kind supplies the word.
    size_t open = usage.find('`');
    size_t close = open == std::string::npos ? std::string::npos : usage.find('`', open + 1);
    if (close != std::string::npos) {
      word = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + word + usage.substr(close + 1);
    } else {
      switch (f->type) {
        case Type::kString: word = "string"; break;
        case Type::kBool: break;
        case Type::kInt: word = "int"; break;
        case Type::kDuration: word = "duration"; break;
        case Type::kList: word = "value"; break;
      }
    }
    if (!word.empty()) b += " " + word;
    // A one-letter switch keeps its text on the same line.
    if (b.size() <= 4) {
      // Four characters are two spaces, the dash and one letter, so any value word leads to the
      // other branch.
      b += "\t";
    } else {
      b += "\n    \t";
    }
    for (char c : usage) {
      // Continuation lines get the same indent as the first line of the text.
      if (c == '\n') b += "\n    \t";
      else b += c;
    }
    if (!f->zero_default) b += " (default " + f->def_text + ")";
    out += b + "\n";
  }
  return out;
}

// Keeps the problem for problem(), prints it with the usage, and returns kBad so that Parse can
// end with a single return.
Outcome FlagSet::fail(std::string problem) {
  problem_ = std::move(problem);
  std::ostream& err = err_ != nullptr ? *err_ : std::cerr;
  err << problem_ << "\n" << Usage();
  err.flush();
  return Outcome::kBad;
}

// Handles one option per round and stops at the first failure; values stored by earlier options
// stay in place.
Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  problem_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A lone "-" or an empty word ends the options. i does not move, so that word stays among the
    // remaining ones, while "--" is skipped.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    std::string value;
    bool has_value = false;
    // The split is at the first '=', so "-o=a=b" gives the value "a=b", and "-o=" gives an empty
    // value rather than a missing one.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Reached only when the name is not registered, so a command can define its own "h" or
      // "help".
      if (name == "help" || name == "h") {
        std::ostream& err = err_ != nullptr ? *err_ : std::cerr;
        err << Usage();
        err.flush();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (f->type == Type::kBool) {
      if (has_value) {
        if (std::string e = f->Set(value); !e.empty())
          return fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + e);
      } else {
        // A switch does not take the next word: "-v false" sets v to true and leaves "false" as
        // the first remaining word.
        f->Set("true");
      }
    } else {
      if (!has_value && i < args.size()) {
        // The next word is taken even when it starts with a dash, so "-n -5" gives n the value -5.
        value = args[i++];
        has_value = true;
      }
      if (!has_value) return fail("flag needs an argument: -" + name);
      if (std::string e = f->Set(value); !e.empty())
        return fail("invalid value " + Quote(value) + " for flag -" + name + ": " + e);
    }
    f->given = true;
  }
  // Runs only on success. After kBad or kHelp the list is empty, as it was cleared at the start.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

}  // namespace flags
}  // namespace platform
