// The program's own JSON: a streaming writer whose bytes match what every
// other copy of the program writes (escapes, indentation, number forms),
// and a reader that keeps each value's source span so a caller can re-hash
// or re-read a raw member, with a binder that fills records the forgiving
// way the files have always been read (keys matched without regard to
// letter case, unknown keys ignored, null leaves a field alone) while a
// value of the wrong kind fails the whole document.
#ifndef KELT_PLATFORM_JSON_H_
#define KELT_PLATFORM_JSON_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::json {

// ---------------------------------------------------------------- writing

// Appends s as a JSON string literal: the quote and backslash escaped,
// \b \f \n \r \t, other control characters as \u00xx, "<" ">" "&" as
// \u003c \u003e \u0026, U+2028 and U+2029 escaped, and every byte that is
// not part of valid UTF-8 as \ufffd.
void AppendQuoted(std::string* out, std::string_view s);
// Appends a number the way the files write a double: the shortest text
// that reads back to the same value, in exponent form only below 1e-6 or
// from 1e21 up. Not finite numbers cannot be written (false).
bool AppendDouble(std::string* out, double v);

class Value;

// Streams one JSON document into a string. Indented style puts every
// member and element on its own line, two spaces per level, with empty
// objects and lists as {} and []; compact style writes no white space.
// The caller decides what to leave out: an empty list that is "absent"
// is written with Null(), one that is present but empty with
// BeginArray()/EndArray().
class Writer {
 public:
  enum class Style { kIndented, kCompact };
  explicit Writer(Style style = Style::kIndented) : style_(style) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next value's key; only inside an object.
  void Key(std::string_view key);
  // A key read earlier (a string value), kept as it was written, with the
  // same escapes as Copy.
  void Key(const Value& key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // A NaN or infinity makes the document fail (see status()).
  void Double(double v);
  void Bool(bool v);
  void Null();
  // A value read earlier, written again in this writer's layout; strings
  // and numbers keep their source text, with "<", ">", "&", U+2028 and
  // U+2029 escaped as the writer always does.
  void Copy(const Value& v);

  // Key + value shorthands for the common record members.
  void Member(std::string_view key, std::string_view s) { Key(key); String(s); }
  void Member(std::string_view key, const char* s) { Key(key); String(s); }
  void Member(std::string_view key, int64_t v) { Key(key); Int(v); }
  void Member(std::string_view key, uint64_t v) { Key(key); Uint(v); }
  void Member(std::string_view key, uint32_t v) { Key(key); Uint(v); }
  void Member(std::string_view key, int v) { Key(key); Int(v); }
  void Member(std::string_view key, bool v) { Key(key); Bool(v); }
  // A list of texts; an empty one is [].
  void Strings(const std::vector<std::string>& list);

  // Ends a line of output: the closing newline of a file, or the end of
  // one record in a file of one compact record per line.
  void Newline() { out_.push_back('\n'); }
  // Room for n more bytes, for callers that know roughly what they write.
  void Reserve(size_t n) { out_.reserve(out_.size() + n); }

  // Whether a value could not be written (a NaN or an infinity).
  Status status() const;
  const std::string& text() const { return out_; }
  // The document written so far.
  std::string Take() { return std::move(out_); }
  // Hands over the text written so far and goes on into an empty buffer,
  // for a large document sent out in pieces.
  std::string TakePiece() {
    std::string piece;
    piece.swap(out_);
    return piece;
  }
  // Bytes written since the last piece.
  size_t size() const { return out_.size(); }

 private:
  struct Level {
    bool object;
    bool empty;
  };
  void beforeValue();
  void keyStart();
  void keyEnd();
  void newline(size_t depth);
  void close(char c);

  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
  bool failed_ = false;
};

// ---------------------------------------------------------------- reading

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
// "null", "bool", "number", "string", "array", "object".
std::string_view KindName(Kind k);

class Document;
struct MemberRef;

// A value inside a parsed Document: a cheap handle that stays valid as long
// as its Document lives. Accessors for a kind must only be used on values
// of that kind.
class Value {
 public:
  Kind kind() const;
  bool is_null() const { return kind() == Kind::kNull; }
  // The value's exact bytes in the parsed text, and where they start.
  std::string_view raw() const;
  size_t offset() const;

  bool AsBool() const;
  // A string's text with escapes resolved; bytes that are not valid UTF-8
  // become U+FFFD.
  std::string AsString() const;
  // The same text without a copy when the literal needs no decoding;
  // otherwise it is decoded into *scratch and a view of that is returned.
  std::string_view StringView(std::string* scratch) const;
  // Numbers: the literal as written ("1.5e3"); use the Read functions
  // below for range-checked conversions.
  std::string_view NumberText() const { return raw(); }

  // Arrays and objects: number of elements or members.
  size_t size() const;

  // Elements of an array, in order.
  class ElementIterator {
   public:
    Value operator*() const { return Value(doc_, i_); }
    ElementIterator& operator++();
    bool operator!=(const ElementIterator& o) const { return i_ != o.i_; }

   private:
    friend class Value;
    ElementIterator(const Document* d, uint32_t i) : doc_(d), i_(i) {}
    const Document* doc_;
    uint32_t i_;
  };
  struct Elements {
    ElementIterator b, e;
    ElementIterator begin() const { return b; }
    ElementIterator end() const { return e; }
  };
  Elements elements() const;

  // Members of an object, in document order (repeated keys included).
  class MemberIterator {
   public:
    MemberRef operator*() const;
    MemberIterator& operator++();
    bool operator!=(const MemberIterator& o) const { return i_ != o.i_; }

   private:
    friend class Value;
    MemberIterator(const Document* d, uint32_t i) : doc_(d), i_(i) {}
    const Document* doc_;
    uint32_t i_;
  };
  struct Members {
    MemberIterator b, e;
    MemberIterator begin() const { return b; }
    MemberIterator end() const { return e; }
  };
  Members members() const;
  // The value of the last member whose key is exactly key.
  std::optional<Value> Find(std::string_view key) const;
  // The value of the last member whose key equals key without regard to
  // letter case: how a record field of that key is read when no other
  // field's key differs from it only in case.
  std::optional<Value> FindField(std::string_view key) const;

 private:
  friend class Document;
  friend class Writer;
  Value(const Document* d, uint32_t i) : doc_(d), i_(i) {}
  const Document* doc_;
  uint32_t i_;
};

struct MemberRef {
  Value key;  // a string value
  Value value;
};

// A parsed JSON text. Parsing is linear in the text's size, takes no
// recursion and refuses nesting deeper than 10000 levels.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const { return Value(this, 0); }
  const std::string& text() const;

  // Internal layout, shared with the reader's helpers.
  struct Node;
  const Node& node(uint32_t i) const;

 private:
  friend Result<Document> Parse(std::string text);
  Document();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses one JSON text. Syntax errors read like "unexpected end of JSON
// input" or "invalid character 'x' looking for beginning of value".
Result<Document> Parse(std::string text);
// Whether text is one well-formed JSON value (with surrounding space).
bool Valid(std::string_view text);

// ---------------------------------------------------------------- binding

// Where a value being read sits, for the messages of values of the wrong
// kind: "json: cannot unmarshal string into Entry field entries.size of
// type int64".
struct Where {
  std::string_view type;                // the record being filled
  std::vector<std::string_view> path;   // keys from the document's top
};
Error TypeError(const Value& v, std::string_view type_name, const Where& where);

// Range-checked reads of one value into a field. null leaves the field as
// it is (lists and maps are emptied, as a null list reads as none).
Status Read(const Value& v, std::string& out, Where& w);
Status Read(const Value& v, bool& out, Where& w);
Status Read(const Value& v, int64_t& out, Where& w);
Status Read(const Value& v, int32_t& out, Where& w);
Status Read(const Value& v, uint64_t& out, Where& w);
Status Read(const Value& v, uint32_t& out, Where& w);
Status Read(const Value& v, double& out, Where& w);
// Any value at all, kept as its source text (a raw member).
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};
Status Read(const Value& v, Raw& out, Where& w);

template <class T>
Status Read(const Value& v, std::vector<T>& out, Where& w);
template <class T>
Status Read(const Value& v, std::map<std::string, T>& out, Where& w);

// One member of a record: its key and how to read it.
template <class T>
struct FieldSpec {
  std::string_view key;
  Status (*read)(const Value&, T&, Where&);
};

template <class M>
struct MemberTraits;
template <class C, class F>
struct MemberTraits<F C::*> {
  using Class = C;
};
template <class C, auto M>
Status ReadMember(const Value& v, C& obj, Where& w) {
  return Read(v, obj.*M, w);
}
// Field<&Entry::Path>("path"): the member read with the Read overload of
// its type.
template <auto M>
constexpr FieldSpec<typename MemberTraits<decltype(M)>::Class> Field(std::string_view key) {
  using C = typename MemberTraits<decltype(M)>::Class;
  return {key, &ReadMember<C, M>};
}

// Fills obj from an object value: each member goes to the field whose key
// equals it exactly, else to the first field whose key equals it without
// regard to letter case; members matching no field are skipped; a later
// member overwrites an earlier one. null leaves obj alone. type_name names
// the record in messages.
template <class T, size_t N>
Status ReadObject(const Value& v, T& obj, const FieldSpec<T> (&fields)[N], std::string_view type_name,
                  Where& w);

// Whether a and b are equal under the key matching of ReadObject.
bool KeyFoldEqual(std::string_view a, std::string_view b);

// Reads a whole document into obj with Read(root, obj, where).
template <class T>
Status Decode(std::string text, T& obj) {
  auto doc = Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  Where w;
  return Read(doc->root(), obj, w);
}

// ---------------------------------------------------------- generic tree

// An owned, editable JSON value for documents that have no fixed record
// (a package manifest edited in place). Numbers are doubles, as such
// documents have always been read; object members keep their order here
// and are written sorted by key.
struct Node {
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Node> items;                            // array
  std::vector<std::pair<std::string, Node>> members;  // object

  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node();

  // The member with key (exact), or nullptr.
  Node* Find(std::string_view key);
  // Sets or adds the member key.
  void Set(std::string_view key, Node value);
  // Removes every member with key.
  void Erase(std::string_view key);
  static Node MakeString(std::string s);
  static Node MakeObject();
};
// The value as a tree; a number out of double range fails. Later members
// with a repeated key replace earlier ones.
Result<Node> ToNode(const Value& v);
Result<Node> ParseNode(std::string text);
// Writes the tree, object members in ascending byte order of their keys.
void WriteNode(Writer& w, const Node& n);

// ------------------------------------------------------ implementation

struct Document::Node {
  Kind kind;
  uint8_t flags;   // strings: kNeedsDecode
  uint32_t begin;  // offset of the first byte
  uint32_t end;    // offset after the last byte
  uint32_t next;   // index of the node after this value's subtree
  uint32_t count;  // elements or members
};

template <class T>
Status Read(const Value& v, std::vector<T>& out, Where& w) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (v.kind() != Kind::kArray) return std::unexpected(TypeError(v, "list", w));
  out.clear();
  out.reserve(v.size());
  for (Value e : v.elements()) {
    out.emplace_back();
    if (auto s = Read(e, out.back(), w); !s) return s;
  }
  return {};
}

template <class T>
Status Read(const Value& v, std::map<std::string, T>& out, Where& w) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (v.kind() != Kind::kObject) return std::unexpected(TypeError(v, "map", w));
  std::string scratch;
  for (auto m : v.members()) {
    std::string_view k = m.key.StringView(&scratch);
    auto [it, fresh] = out.try_emplace(std::string(k));
    if (!fresh) it->second = T{};
    if (auto s = Read(m.value, it->second, w); !s) return s;
  }
  return {};
}

template <class T, size_t N>
Status ReadObject(const Value& v, T& obj, const FieldSpec<T> (&fields)[N], std::string_view type_name,
                  Where& w) {
  if (v.is_null()) return {};
  if (v.kind() != Kind::kObject) return std::unexpected(TypeError(v, type_name, w));
  std::string_view outer = w.type;
  std::string scratch;
  size_t hint = 0;
  for (auto m : v.members()) {
    std::string_view k = m.key.StringView(&scratch);
    // Records are usually written in field order, so the next field is the
    // likely match.
    size_t found = N;
    if (hint < N && fields[hint].key == k) {
      found = hint;
    } else {
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key == k) {
          found = i;
          break;
        }
      }
      if (found == N) {
        for (size_t i = 0; i < N; ++i) {
          if (KeyFoldEqual(fields[i].key, k)) {
            found = i;
            break;
          }
        }
      }
    }
    if (found == N) continue;
    hint = found + 1;
    w.type = type_name;
    w.path.push_back(fields[found].key);
    Status s = fields[found].read(m.value, obj, w);
    w.path.pop_back();
    w.type = outer;
    if (!s) return s;
  }
  return {};
}

}  // namespace platform::json

#endif  // KELT_PLATFORM_JSON_H_
