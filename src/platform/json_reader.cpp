// The JSON reader: the parser into a flat document, values and their raw
// spans, binding to C++ types (keys matched without regard to case), and
// the generic tree.
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/quote.h"
#include "platform/unicode.h"

namespace platform::json {

namespace {

// Flag on a string node whose body can't be handed out as it stands, because it holds an escape or
// invalid UTF-8; StringView() then decodes it.
constexpr uint8_t kNeedsDecode = 1;
// Counts containers open at once: the 10000th nested bracket is accepted, and the next is refused
// as a syntax error.
constexpr size_t kMaxDepth = 10000;
// Lies above 0x10FFFF, the last Unicode code point, so no decoded character can be mistaken for
// it.
constexpr char32_t kBad = 0xFFFFFFFF;

// One code point at s[i]; kBad (with *len 1) for a byte that does not
// start a valid sequence.
char32_t decodeRune(std::string_view s, size_t i, size_t* len) {
  char32_t r = utf8::Decode(s, i, len);
  // The length tells the two cases apart: a genuine U+FFFD in the text takes three bytes, so a
  // replacement of length 1 means a bad byte.
  return (r == utf8::kReplacement && *len == 1) ? kBad : r;
}

void appendRune(std::string* out, char32_t c) { utf8::Append(out, c); }

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (decodeRune(s, i, &len) == kBad) return false;
    i += len;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character in a syntax error, as the messages have always shown it.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string r;
  appendRune(&r, c);
  std::string q = Quote(r);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

Error syntaxError(unsigned char c, std::string_view context) {
  return Error::New("invalid character " + quoteChar(c) + " " + std::string(context));
}
Error endOfInput() { return Error::New("unexpected end of JSON input"); }

// Returns -1 for a character that is no hex digit. string() refuses an escape on that result, so
// decodeString() can use the value without testing it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- reading

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

// Values and iterators hold a document pointer and a node index, and nodes hold offsets into text;
// neither may change once parsing is done.
struct Document::Impl {
  std::string text;
  std::vector<Node> nodes;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
// The move, assignment and destructor are defined here because unique_ptr needs Impl to be
// complete for them. A moved-from document has no Impl, so text() and node() must not be called on
// it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;
const std::string& Document::text() const { return impl_->text; }
// The index is not checked; it has to come from a node of this same document.
const Document::Node& Document::node(uint32_t i) const { return impl_->nodes[i]; }

namespace {

// The parser: one pass over the text, an explicit stack of open
// containers, nodes in document order.
class Parser {
 public:
  Parser(const std::string& t, std::vector<Document::Node>* nodes) : t_(t), nodes_(nodes) {}

  Status Run() {
    // Offsets and node indexes are stored as uint32_t. Each node starts at a byte of its own, so a
    // bound on the text bounds the indexes as well.
    if (t_.size() >= std::numeric_limits<uint32_t>::max()) return Fail("json: document too large");
    nodes_->reserve(t_.size() / 8 + 1);
    // false: a value must come next; true: a value just ended.
    bool after = false;
    for (;;) {
      if (!after) {
        skipSpace();
        if (eof()) return std::unexpected(endOfInput());
        auto s = value();
        if (!s) return std::unexpected(s.error());
        if (!*s) continue;  // a container opened and wants its first value
        after = true;
        continue;
      }
      // With nothing open the top-level value is complete and just space may follow: "1 2" fails
      // at the 2.
      if (open_.empty()) {
        skipSpace();
        if (!eof()) return std::unexpected(syntaxError(cur(), "after top-level value"));
        return {};
      }
      skipSpace();
      if (eof()) return std::unexpected(endOfInput());
      // Kept as an index, not a reference, because adding nodes can move the vector's storage.
      uint32_t top = open_.back();
      bool object = (*nodes_)[top].kind == Kind::kObject;
      char c = t_[p_];
      if (c == ',') {
        ++p_;
        // value() set the count to 1 when it found the container not empty, so one more for each
        // comma gives the total: [7,8,9] goes 1, 2, 3.
        ++(*nodes_)[top].count;
        if (object) {
          if (auto s = key(); !s) return s;
        }
        // A value is now required, so the closing bracket in "[1,]" reaches value() and is refused
        // there. In an object key() has already refused the brace of a trailing comma.
        after = false;
        continue;
      }
      if (c == (object ? '}' : ']')) {
        ++p_;
        // The closed container is itself a finished value, so "after" stays true and the next
        // round looks at its parent, or at the end of the text.
        closeTop();
        continue;
      }
      return std::unexpected(syntaxError(c, object ? "after object key:value pair" : "after array element"));
    }
  }

 private:
  bool eof() const { return p_ >= t_.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(t_[p_]); }
  // The character a message names: at the end of the text the messages
  // have always spoken of a space.
  unsigned char curOrSpace() const { return eof() ? ' ' : cur(); }
  void skipSpace() {
    while (p_ < t_.size() && isSpace(t_[p_])) ++p_;
  }

  // Appends a node with its start; finish() must follow once p_ has passed the value. Nodes are
  // added when a value begins, which puts a container before its contents.
  uint32_t add(Kind k, size_t begin) {
    nodes_->push_back({k, 0, static_cast<uint32_t>(begin), 0, 0, 0});
    return static_cast<uint32_t>(nodes_->size() - 1);
  }
  // Needs p_ just past the value and its descendants already added. "next" is then the index after
  // the whole subtree: i + 1 for a scalar, further on for a container with contents.
  void finish(uint32_t i) {
    (*nodes_)[i].end = static_cast<uint32_t>(p_);
    (*nodes_)[i].next = static_cast<uint32_t>(nodes_->size());
  }
  void closeTop() {
    finish(open_.back());
    open_.pop_back();
  }

  // Reads a value at p_. Returns true when a whole value was read, false
  // when a container was opened and its first element or member follows.
  Result<bool> value() {
    char c = t_[p_];
    switch (c) {
      case '{':
      case '[': {
        if (open_.size() >= kMaxDepth) return std::unexpected(syntaxError(c, "exceeded max depth"));
        uint32_t i = add(c == '{' ? Kind::kObject : Kind::kArray, p_);
        ++p_;
        open_.push_back(i);
        skipSpace();
        if (eof()) return std::unexpected(endOfInput());
        // An empty container is closed here, with its count left at 0. This is the one place where
        // a closing bracket may directly follow the opening one.
        if (t_[p_] == (c == '{' ? '}' : ']')) {
          ++p_;
          closeTop();
          return true;
        }
        (*nodes_)[i].count = 1;
        if (c == '{') {
          if (t_[p_] != '"') return std::unexpected(syntaxError(cur(), "looking for beginning of object key string"));
          if (auto s = keyAfterSpace(); !s) return std::unexpected(s.error());
        }
        return false;
      }
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(s.error());
        return true;
      }
      case 't': return literal("true", Kind::kBool);
      case 'f': return literal("false", Kind::kBool);
      case 'n': return literal("null", Kind::kNull);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return std::unexpected(syntaxError(c, "looking for beginning of value"));
    }
  }

  // After a comma in an object: space, a key, space, a colon.
  Status key() {
    skipSpace();
    if (eof()) return std::unexpected(endOfInput());
    if (t_[p_] != '"') return std::unexpected(syntaxError(cur(), "looking for beginning of object key string"));
    return keyAfterSpace();
  }
  Status keyAfterSpace() {
    if (auto s = string(); !s) return s;
    skipSpace();
    if (eof()) return std::unexpected(endOfInput());
    if (t_[p_] != ':') return std::unexpected(syntaxError(cur(), "after object key"));
    ++p_;
    return {};
  }

  // Reads keys and values alike, from the opening quote to past the closing one. It checks escapes
  // but does not decode them; the text stays as written and decoding waits until someone asks for
  // the string.
  Status string() {
    size_t begin = p_;
    ++p_;
    // These decide whether the body needs decoding; "high" records a byte from 0x80 on, so a pure
    // ASCII string skips the UTF-8 check.
    bool escaped = false, high = false;
    for (;;) {
      // Skip the plain run quickly.
      while (p_ < t_.size()) {
        auto c = static_cast<unsigned char>(t_[p_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) high = true;
        ++p_;
      }
      if (eof()) return std::unexpected(endOfInput());
      auto c = cur();
      if (c == '"') {
        ++p_;
        break;
      }
      // The run above stops at a quote, a backslash or a control byte, so a raw line break or tab
      // inside a string ends up here and is refused.
      if (c < 0x20) return std::unexpected(syntaxError(c, "in string literal"));
      // A backslash.
      escaped = true;
      ++p_;
      if (eof()) return std::unexpected(syntaxError(' ', "in string escape code"));
      c = cur();
      switch (c) {
        case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
          ++p_;
          break;
        case 'u':
          ++p_;
          for (int k = 0; k < 4; ++k) {
            if (eof() || hexValue(t_[p_]) < 0)
              return std::unexpected(syntaxError(curOrSpace(), "in \\u hexadecimal character escape"));
            ++p_;
          }
          break;
        default:
          return std::unexpected(syntaxError(c, "in string escape code"));
      }
    }
    uint32_t i = add(Kind::kString, begin);
    finish(i);
    // The body lies between the quotes: for "ab" at offset 0, p_ is 4 and the length 4 - 0 - 2 =
    // 2. Invalid UTF-8 is no error here; it sets the flag, and decoding replaces the bad bytes.
    if (escaped || (high && !validUTF8(std::string_view(t_).substr(begin + 1, p_ - begin - 2)))) {
      (*nodes_)[i].flags = kNeedsDecode;
    }
    return {};
  }

  Result<bool> literal(std::string_view word, Kind k) {
    size_t begin = p_;
    // Starts at 1 because value() chose the word by its first letter. For "trux" the message names
    // the x and expects 'e'; for "tru" it names a space.
    for (size_t j = 1; j < word.size(); ++j) {
      ++p_;
      if (eof() || t_[p_] != word[j]) {
        std::string ctx = "in literal " + std::string(word) + " (expecting '" + word[j] + "')";
        return std::unexpected(syntaxError(curOrSpace(), ctx));
      }
    }
    ++p_;
    // What follows the word is not looked at here: "truex" reads as true, and Run() then refuses
    // the x.
    finish(add(k, begin));
    return true;
  }

  // Checks the grammar and records the span without converting, so range is judged later by the
  // type it is read into.
  Result<bool> number() {
    size_t begin = p_;
    auto digit = [&] { return !eof() && t_[p_] >= '0' && t_[p_] <= '9'; };
    if (t_[p_] == '-') {
      ++p_;
      if (!digit()) return std::unexpected(syntaxError(curOrSpace(), "in numeric literal"));
    }
    // A leading zero stands alone. In "01" the number ends after the 0, and Run() refuses the 1 as
    // following a complete value.
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (digit()) ++p_;
    }
    if (!eof() && t_[p_] == '.') {
      ++p_;
      if (!digit()) return std::unexpected(syntaxError(curOrSpace(), "after decimal point in numeric literal"));
      while (digit()) ++p_;
    }
    if (!eof() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (!eof() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (!digit()) return std::unexpected(syntaxError(curOrSpace(), "in exponent of numeric literal"));
      while (digit()) ++p_;
    }
    finish(add(Kind::kNumber, begin));
    return true;
  }

  const std::string& t_;
  std::vector<Document::Node>* nodes_;
  std::vector<uint32_t> open_;
  size_t p_ = 0;
};

// Decodes a string literal's body (between the quotes).
void decodeString(std::string_view body, std::string* out) {
  out->clear();
  out->reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c == '\\') {
      char e = body[i + 1];
      i += 2;
      switch (e) {
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          auto hex4 = [&](size_t at) {
            char32_t r = 0;
            for (size_t k = 0; k < 4; ++k) r = (r << 4) | static_cast<char32_t>(hexValue(body[at + k]));
            return r;
          };
          char32_t r = hex4(i);
          i += 4;
          if (r >= 0xD800 && r < 0xE000) {
            if (r < 0xDC00 && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
              char32_t lo = hex4(i + 2);
              if (lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
                i += 6;
                appendRune(out, r);
                break;
              }
            }
            // A half without its partner becomes U+FFFD. If another escape follows, i has not
            // moved past it, so it is decoded on its own in the next round.
            r = 0xFFFD;
          }
          appendRune(out, r);
          break;
        }
        default: out->push_back(e); break;  // \\ \/ \"
      }
      continue;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len;
    // One replacement character goes out for each bad byte, and reading resumes at the very next
    // byte.
    if (decodeRune(body, i, &len) == kBad) {
      out->append("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    out->append(body.data() + i, len);
    i += len;
  }
}

}  // namespace

// The text is moved into the heap-held Impl before the parser takes references to it, so returning
// the document does not move what the nodes describe. On failure the partly filled document is
// dropped.
Result<Document> Parse(std::string text) {
  Document d;
  d.impl_->text = std::move(text);
  Parser p(d.impl_->text, &d.impl_->nodes);
  if (auto s = p.Run(); !s) return std::unexpected(s.error());
  return d;
}

// Does a full parse on a copy of the text and throws the nodes away; a caller that needs the
// values should call Parse() itself.
bool Valid(std::string_view text) { return Parse(std::string(text)).has_value(); }

Kind Value::kind() const { return doc_->node(i_).kind; }

// The literal exactly as written, with the quotes or brackets. The view points into the document's
// text and must not outlive it.
std::string_view Value::raw() const {
  const auto& n = doc_->node(i_);
  return std::string_view(doc_->text()).substr(n.begin, n.end - n.begin);
}

size_t Value::offset() const { return doc_->node(i_).begin; }

// Looks at just the first byte of the literal, so the kind must be checked first, as Read() does.
bool Value::AsBool() const { return doc_->text()[doc_->node(i_).begin] == 't'; }

std::string Value::AsString() const {
  std::string scratch;
  std::string_view v = StringView(&scratch);
  // Equal pointers mean the text was decoded into scratch, which can be returned directly;
  // otherwise the view points into the document and is copied.
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

// For string nodes, whose first and last bytes are quotes. The result views either the document or
// *scratch, so it holds until the document goes or scratch is used again.
std::string_view Value::StringView(std::string* scratch) const {
  const auto& n = doc_->node(i_);
  std::string_view body = std::string_view(doc_->text()).substr(n.begin + 1, n.end - n.begin - 2);
  if (!(n.flags & kNeedsDecode)) return body;
  decodeString(body, scratch);
  return *scratch;
}

size_t Value::size() const { return doc_->node(i_).count; }

Value::ElementIterator& Value::ElementIterator::operator++() {
  // Jumps over the whole subtree. In [[1,2],3] the nodes are 0 outer, 1 inner, 2 and 3 its
  // numbers, 4 the last number; from 1 the step goes to 4.
  i_ = doc_->node(i_).next;
  return *this;
}

Value::Elements Value::elements() const {
  const auto& n = doc_->node(i_);
  // For an empty array i_ + 1 equals next, so the range is empty without a special case.
  return {ElementIterator(doc_, i_ + 1), ElementIterator(doc_, n.next)};
}

// A key is a string node without children, so its value is always the node right after it.
MemberRef Value::MemberIterator::operator*() const { return {Value(doc_, i_), Value(doc_, i_ + 1)}; }

Value::MemberIterator& Value::MemberIterator::operator++() {
  // Steps from the value, not the key: the key's own next is its value.
  i_ = doc_->node(i_ + 1).next;
  return *this;
}

Value::Members Value::members() const {
  const auto& n = doc_->node(i_);
  return {MemberIterator(doc_, i_ + 1), MemberIterator(doc_, n.next)};
}

std::optional<Value> Value::Find(std::string_view key) const {
  std::optional<Value> found;
  std::string scratch;
  for (auto m : members()) {
    // The loop runs on after a match so that the last of repeated keys wins, as dedupe() also has
    // it. Reusing scratch is fine because each key is compared before the next is decoded.
    if (m.key.StringView(&scratch) == key) found = m.value;
  }
  return found;
}

std::optional<Value> Value::FindField(std::string_view key) const {
  std::optional<Value> found;
  std::string scratch;
  for (auto m : members()) {
    // Exact and folded matches rank alike: in {"a":1,"A":2} a search for "a" gives 2.
    if (KeyFoldEqual(key, m.key.StringView(&scratch))) found = m.value;
  }
  return found;
}

// ---------------------------------------------------------------- binding

Error TypeError(const Value& v, std::string_view type_name, const Where& where) {
  std::string what(KindName(v.kind()));
  if (v.kind() == Kind::kNumber) {
    // A number of the right kind that does not fit is named with its text.
    std::string_view t = type_name;
    // A number meant for a string or bool has the wrong kind, so its text is left out.
    if (t.starts_with("int") || t.starts_with("uint") || t.starts_with("float")) {
      what += " ";
      what += v.raw();
    }
  }
  std::string msg = "json: cannot unmarshal " + what + " into ";
  if (where.path.empty()) {
    msg += "value of type ";
  } else {
    msg.append(where.type).append(" field ");
    for (size_t i = 0; i < where.path.size(); ++i) {
      if (i > 0) msg.push_back('.');
      msg.append(where.path[i]);
    }
    msg += " of type ";
  }
  msg.append(type_name);
  return Error::New(std::move(msg));
}

namespace {

template <class T>
Status readInteger(const Value& v, T& out, std::string_view type_name, const Where& w) {
  // Null counts as success and leaves the target as it was; the string, bool and double readers do
  // the same.
  if (v.is_null()) return {};
  if (v.kind() != Kind::kNumber) return std::unexpected(TypeError(v, type_name, w));
  std::string_view t = v.raw();
  T x{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  // The whole literal must be used up, so 1.0 and 1e3 are refused for integers: conversion stops
  // at the point or the e. A minus sign fails for unsigned types, even in -0.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::unexpected(TypeError(v, type_name, w));
  // Assigned only now, so a failed read leaves the target unchanged.
  out = x;
  return {};
}

}  // namespace

Status Read(const Value& v, std::string& out, Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != Kind::kString) return std::unexpected(TypeError(v, "string", w));
  out = v.AsString();
  return {};
}

Status Read(const Value& v, bool& out, Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != Kind::kBool) return std::unexpected(TypeError(v, "bool", w));
  out = v.AsBool();
  return {};
}

Status Read(const Value& v, int64_t& out, Where& w) { return readInteger(v, out, "int64", w); }
Status Read(const Value& v, int32_t& out, Where& w) { return readInteger(v, out, "int32", w); }
Status Read(const Value& v, uint64_t& out, Where& w) { return readInteger(v, out, "uint64", w); }
Status Read(const Value& v, uint32_t& out, Where& w) { return readInteger(v, out, "uint32", w); }

namespace {

// A number literal as a double; false when it lies beyond the double range
// (a value too small to hold becomes zero, as it always has).
bool parseDouble(std::string_view t, double* out) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), *out);
  if (r.ec == std::errc()) return true;
  // from_chars reports too large and too small with the same code and stores nothing. strtod tells
  // them apart: 1e999 gives infinity and is refused, 1e-999 gives zero and is accepted.
  if (r.ec != std::errc::result_out_of_range) return false;
  // strtod needs a terminating NUL, and the view may end in the middle of the document's text.
  std::string copy(t);
  double d = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(d)) return false;
  *out = d;
  return true;
}

}  // namespace

Status Read(const Value& v, double& out, Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != Kind::kNumber) return std::unexpected(TypeError(v, "float64", w));
  double d;
  if (!parseDouble(v.raw(), &d)) return std::unexpected(TypeError(v, "float64", w));
  out = d;
  return {};
}

// Accepts every kind, and null is stored as the text "null" instead of being skipped. The text is
// copied, so it does not depend on the document.
Status Read(const Value& v, Raw& out, Where&) {
  out.text = std::string(v.raw());
  return {};
}

bool KeyFoldEqual(std::string_view a, std::string_view b) {
  // Folds one code point to the form both sides are compared in: ASCII
  // letters upper-cased, and the two non-ASCII letters that fold into
  // ASCII ones (long s, Kelvin sign) mapped to them.
  auto fold = [](std::string_view s, size_t i, size_t* len) -> char32_t {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      *len = 1;
      return (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    char32_t r = decodeRune(s, i, len);
    // A bad byte compares as U+FFFD, the form it takes in a decoded key, so a raw string and a
    // decoded one can still match.
    if (r == kBad) return 0xFFFD;
    if (r == 0x017F) return 'S';
    if (r == 0x212A) return 'K';
    // Other letters must match exactly: an accented capital does not equal its small form.
    return r;
  };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    // The two sides advance by their own lengths, since equal folds can differ in size: long s
    // takes two bytes and matches a one-byte s.
    if (fold(a, i, &la) != fold(b, j, &lb)) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

// ---------------------------------------------------------- generic tree

Node::~Node() {
  // Ends the chain: a node without children has nothing to take apart, and the nodes emptied below
  // leave through here.
  if (items.empty() && members.empty()) return;
  // Taken apart by hand so a deeply nested tree never recurses.
  std::vector<Node> pending;
  for (auto& n : items) pending.push_back(std::move(n));
  for (auto& m : members) pending.push_back(std::move(m.second));
  items.clear();
  members.clear();
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    // The children go to the pending list before n dies, so n is destroyed as a leaf and the list
    // on the heap takes the place of call depth.
    for (auto& c : n.items) pending.push_back(std::move(c));
    for (auto& m : n.members) pending.push_back(std::move(m.second));
    n.items.clear();
    n.members.clear();
  }
}

// Returns null when the key is absent. The pointer leads into the members vector, so adding or
// erasing members can invalidate it.
Node* Node::Find(std::string_view key) {
  for (auto& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// A known key keeps its position and gets the new value; a new key goes to the end. The node's
// kind is neither checked nor set.
void Node::Set(std::string_view key, Node value) {
  if (Node* n = Find(key)) {
    *n = std::move(value);
    return;
  }
  members.emplace_back(std::string(key), std::move(value));
}

void Node::Erase(std::string_view key) {
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
}

Node Node::MakeString(std::string s) {
  Node n;
  n.kind = Kind::kString;
  n.string = std::move(s);
  return n;
}

Node Node::MakeObject() {
  Node n;
  n.kind = Kind::kObject;
  return n;
}

namespace {

// Keeps the last of every repeated key, in the order of first appearance.
void dedupe(std::vector<std::pair<std::string, Node>>& members) {
  if (members.size() < 2) return;
  // These views point into the members' own keys, so the map is used just for the duplicate test,
  // before any member is moved.
  std::map<std::string_view, size_t> last;
  for (size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
  if (last.size() == members.size()) return;
  // Owns copies of the keys, because the originals are moved away while it is still being
  // searched.
  std::map<std::string, size_t> placed;
  std::vector<std::pair<std::string, Node>> out;
  for (size_t i = 0; i < members.size(); ++i) {
    auto it = placed.find(members[i].first);
    if (it == placed.end()) {
      placed.emplace(members[i].first, out.size());
      out.push_back(std::move(members[i]));
    } else {
      // The later value goes into the slot of the first one: a:1, b:2, a:3 becomes a:3, b:2.
      out[it->second].second = std::move(members[i].second);
    }
  }
  members = std::move(out);
}

}  // namespace

Result<Node> ToNode(const Value& v) {
  // The subtree is walked with element and member iterators kept on an
  // explicit stack, so nesting depth costs no recursion.
  Node root;
  struct Frame {
    Node* node;
    Value src;
    bool object;
    Value::ElementIterator ei, ee;
    Value::MemberIterator mi, me;
  };
  // Sets the kind and any scalar content; containers get their children from the loop below. A
  // number beyond the double range fails the whole conversion.
  auto fill = [](const Value& src, Node* dst) -> Status {
    dst->kind = src.kind();
    switch (src.kind()) {
      case Kind::kBool: dst->boolean = src.AsBool(); break;
      case Kind::kString: dst->string = src.AsString(); break;
      case Kind::kNumber: {
        if (!parseDouble(src.raw(), &dst->number)) {
          Where w;
          return std::unexpected(TypeError(src, "float64", w));
        }
        break;
      }
      default: break;
    }
    return {};
  };
  if (auto s = fill(v, &root); !s) return std::unexpected(s.error());
  std::vector<Frame> stack;
  auto push = [&](Node* n, const Value& src) {
    if (src.kind() == Kind::kArray) {
      auto el = src.elements();
      n->items.reserve(src.size());
      // The member iterators are not used for an array; two equal ones just fill the fields. The
      // object case does the same with the element iterators.
      stack.push_back({n, src, false, el.begin(), el.end(), src.members().begin(), src.members().begin()});
    } else if (src.kind() == Kind::kObject) {
      auto ms = src.members();
      n->members.reserve(src.size());
      stack.push_back({n, src, true, src.elements().begin(), src.elements().begin(), ms.begin(), ms.end()});
    }
  };
  push(&root, v);
  while (!stack.empty()) {
    Frame& f = stack.back();
    Value child = v;
    Node* dst = nullptr;
    if (!f.object) {
      if (!(f.ei != f.ee)) {
        stack.pop_back();
        continue;
      }
      child = *f.ei;
      ++f.ei;
      f.node->items.emplace_back();
      dst = &f.node->items.back();
    } else {
      if (!(f.mi != f.me)) {
        // Repeated keys are merged once the object is complete, when no frame points at its
        // members any more.
        dedupe(f.node->members);
        stack.pop_back();
        continue;
      }
      auto m = *f.mi;
      // The iterator moves on before the child is pushed, as growing the stack can leave f
      // dangling.
      ++f.mi;
      child = m.value;
      f.node->members.emplace_back(m.key.AsString(), Node());
      // The pointer stays valid while the child is being filled, because its parent gets no
      // further members until the child's frame is popped.
      dst = &f.node->members.back().second;
    }
    if (auto s = fill(child, dst); !s) return std::unexpected(s.error());
    push(dst, child);
  }
  return root;
}

Result<Node> ParseNode(std::string text) {
  auto doc = Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  // The tree holds its own copies of strings and numbers, so the document may go when this
  // returns.
  return ToNode(doc->root());
}

}  // namespace platform::json
