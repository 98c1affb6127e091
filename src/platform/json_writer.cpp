// The JSON writer: Go's encoding rules byte for byte (escapes, numbers,
// indentation), and the copying of parsed values and generic trees.
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/quote.h"
#include "platform/unicode.h"

namespace platform::json {

namespace {

constexpr char32_t kBad = 0xFFFFFFFF;
constexpr char kHex[] = "0123456789abcdef";

// One code point at s[i]; kBad (with *len 1) for a byte that does not
// start a valid sequence.
char32_t decodeRune(std::string_view s, size_t i, size_t* len) {
  char32_t r = utf8::Decode(s, i, len);
  return (r == utf8::kReplacement && *len == 1) ? kBad : r;
}

// Bytes below 0x80 that a string may hold as they are.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
    safe[int('"')] = safe[int('\\')] = safe[int('<')] = safe[int('>')] = safe[int('&')] = false;
  }
};
constexpr SafeTable kSafe;

// How many bytes from p on are ASCII that a string holds as they are: the
// stretch copied without a look at each byte. Sixteen bytes at a time
// where the processor has the instructions for it.
size_t plainRun(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, everything from 0x80 on is below a space
    // too, so one test catches control bytes and the start of UTF-8.
    __m128i stop = _mm_cmplt_epi8(v, space);
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, quote));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, backslash));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, lt));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, gt));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, amp));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || !kSafe.safe[c]) break;
    ++i;
  }
  return i;
}

void appendU(std::string* out, unsigned c) {
  char buf[6] = {'\\', 'u', kHex[(c >> 12) & 0xF], kHex[(c >> 8) & 0xF], kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  out->append(buf, 6);
}

// A string literal from a parsed text, copied as it stands apart from the
// characters the writer always escapes.
void appendRawString(std::string* out, std::string_view raw) {
  size_t start = 0;
  for (size_t k = 0; k < raw.size(); ++k) {
    char c = raw[k];
    if (c == '<' || c == '>' || c == '&') {
      out->append(raw.data() + start, k - start);
      appendU(out, static_cast<unsigned char>(c));
      start = k + 1;
    } else if (c == '\xE2' && k + 2 < raw.size() && raw[k + 1] == '\x80' &&
               (raw[k + 2] == '\xA8' || raw[k + 2] == '\xA9')) {
      out->append(raw.data() + start, k - start);
      appendU(out, raw[k + 2] == '\xA8' ? 0x2028 : 0x2029);
      start = k + 3;
      k += 2;
    }
  }
  out->append(raw.data() + start, raw.size() - start);
}
}  // namespace

// ---------------------------------------------------------------- writing

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    i += plainRun(s.data() + i, s.size() - i);
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out->append(s.data() + start, i - start);
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default: appendU(out, c); break;
      }
      start = ++i;
      continue;
    }
    size_t len;
    char32_t r = decodeRune(s, i, &len);
    if (r == kBad) {
      out->append(s.data() + start, i - start);
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out->append(s.data() + start, i - start);
      appendU(out, r);
      start = i + len;
    }
    i += len;
  }
  out->append(s.data() + start, s.size() - start);
  out->push_back('"');
}

bool AppendDouble(std::string* out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(res.ptr - buf);
  // A one-digit negative exponent is written without its leading zero.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out->append(buf, n);
  return true;
}

void Writer::newline(size_t depth) {
  if (style_ != Style::kIndented) return;
  // The size handed to the callback is not the size asked for when the
  // string grows (libstdc++ hands over the new capacity): it goes unused.
  const size_t at = out_.size(), n = 1 + 2 * depth;
  out_.resize_and_overwrite(at + n, [&](char* p, size_t) {
    p[at] = '\n';
    std::memset(p + at + 1, ' ', n - 1);
    return at + n;
  });
}

void Writer::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  newline(levels_.size());
}

void Writer::keyStart() {
  if (!levels_.empty()) {
    Level& l = levels_.back();
    if (!l.empty) out_.push_back(',');
    l.empty = false;
    newline(levels_.size());
  }
}

void Writer::keyEnd() {
  out_.push_back(':');
  if (style_ == Style::kIndented) out_.push_back(' ');
  after_key_ = true;
}

void Writer::Key(std::string_view key) {
  // A key that needs no escape, the common case, goes in at once with the
  // comma, line break and indent before it and the colon after it.
  if (!levels_.empty() && plainRun(key.data(), key.size()) == key.size()) {
    Level& l = levels_.back();
    const bool comma = !l.empty;
    l.empty = false;
    const bool indented = style_ == Style::kIndented;
    const size_t indent = indented ? 2 * levels_.size() : 0;
    const size_t n = size_t{comma} + (indented ? 1 + indent : 0) + key.size() + 3 + size_t{indented};
    const size_t at = out_.size();
    out_.resize_and_overwrite(at + n, [&](char* p, size_t) {
      char* o = p + at;
      if (comma) *o++ = ',';
      if (indented) {
        *o++ = '\n';
        std::memset(o, ' ', indent);
        o += indent;
      }
      *o++ = '"';
      if (!key.empty()) std::memcpy(o, key.data(), key.size());
      o += key.size();
      *o++ = '"';
      *o++ = ':';
      if (indented) *o = ' ';
      return at + n;
    });
    after_key_ = true;
    return;
  }
  keyStart();
  AppendQuoted(&out_, key);
  keyEnd();
}

void Writer::Key(const Value& key) {
  const Document::Node& n = key.doc_->node(key.i_);
  keyStart();
  appendRawString(&out_, std::string_view(key.doc_->text().data() + n.begin, n.end - n.begin));
  keyEnd();
}

void Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  levels_.push_back({true, true});
}

void Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  levels_.push_back({false, true});
}

void Writer::close(char c) {
  if (levels_.empty()) return;
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline(levels_.size());
  out_.push_back(c);
}

void Writer::EndObject() { close('}'); }
void Writer::EndArray() { close(']'); }

void Writer::String(std::string_view s) {
  // A member's value that needs no escape goes in at once, quotes and all.
  if (after_key_ && plainRun(s.data(), s.size()) == s.size()) {
    after_key_ = false;
    const size_t at = out_.size();
    out_.resize_and_overwrite(at + s.size() + 2, [&](char* p, size_t) {
      p[at] = '"';
      if (!s.empty()) std::memcpy(p + at + 1, s.data(), s.size());
      p[at + 1 + s.size()] = '"';
      return at + s.size() + 2;
    });
    return;
  }
  beforeValue();
  AppendQuoted(&out_, s);
}

void Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  beforeValue();
  if (!AppendDouble(&out_, v)) {
    failed_ = true;
    out_.append("null");
  }
}

void Writer::Bool(bool v) {
  beforeValue();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  beforeValue();
  out_.append("null");
}

void Writer::Strings(const std::vector<std::string>& list) {
  BeginArray();
  for (const auto& s : list) String(s);
  EndArray();
}

Status Writer::status() const {
  if (failed_) return Fail("json: unsupported value: a number that is not finite");
  return {};
}

void Writer::Copy(const Value& v) {
  const Document* d = v.doc_;
  const std::string& text = d->text();
  uint32_t stop = d->node(v.i_).next;
  // Containers still open in this copy: their end index and whether the
  // next node of an object is a key.
  struct Open {
    uint32_t end;
    bool object;
    bool want_key;
  };
  std::vector<Open> open;
  for (uint32_t i = v.i_; i < stop;) {
    while (!open.empty() && i >= open.back().end) {
      if (open.back().object) EndObject(); else EndArray();
      open.pop_back();
    }
    const Document::Node& n = d->node(i);
    if (!open.empty() && open.back().object) {
      if (open.back().want_key) {
        keyStart();
        appendRawString(&out_, std::string_view(text.data() + n.begin, n.end - n.begin));
        keyEnd();
        open.back().want_key = false;
        ++i;
        continue;
      }
      open.back().want_key = true;
    }
    switch (n.kind) {
      case Kind::kObject:
        BeginObject();
        open.push_back({n.next, true, true});
        ++i;
        continue;
      case Kind::kArray:
        BeginArray();
        open.push_back({n.next, false, false});
        ++i;
        continue;
      case Kind::kString:
        beforeValue();
        appendRawString(&out_, std::string_view(text.data() + n.begin, n.end - n.begin));
        break;
      default:
        beforeValue();
        out_.append(text.data() + n.begin, n.end - n.begin);
        break;
    }
    ++i;
  }
  while (!open.empty()) {
    if (open.back().object) EndObject(); else EndArray();
    open.pop_back();
  }
}

void WriteNode(Writer& w, const Node& n) {
  struct Frame {
    const Node* node;
    size_t next;
    std::vector<size_t> order;  // objects: members by key
  };
  std::vector<Frame> stack;
  auto emit = [&](const Node& x) {
    switch (x.kind) {
      case Kind::kNull: w.Null(); break;
      case Kind::kBool: w.Bool(x.boolean); break;
      case Kind::kNumber: w.Double(x.number); break;
      case Kind::kString: w.String(x.string); break;
      case Kind::kArray:
        w.BeginArray();
        stack.push_back({&x, 0, {}});
        break;
      case Kind::kObject: {
        w.BeginObject();
        Frame f{&x, 0, {}};
        f.order.resize(x.members.size());
        for (size_t i = 0; i < f.order.size(); ++i) f.order[i] = i;
        std::stable_sort(f.order.begin(), f.order.end(),
                         [&](size_t a, size_t b) { return x.members[a].first < x.members[b].first; });
        stack.push_back(std::move(f));
        break;
      }
    }
  };
  emit(n);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node* x = f.node;
    if (x->kind == Kind::kArray) {
      if (f.next == x->items.size()) {
        w.EndArray();
        stack.pop_back();
        continue;
      }
      const Node& c = x->items[f.next++];
      emit(c);
    } else {
      if (f.next == x->members.size()) {
        w.EndObject();
        stack.pop_back();
        continue;
      }
      const auto& m = x->members[f.order[f.next++]];
      w.Key(m.first);
      emit(m.second);
    }
  }
}

}  // namespace platform::json
