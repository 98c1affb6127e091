/*
 * Exercises JSON in stages: writing text, parsing text into values that refer back to their
 * source, binding those values to structs, and editing a tree that is written out again. Expected
 * results are exact, down to line breaks and the wording of errors. Binding goes from Decode to
 * the Read overload of the target type, and Outer holds a list of Inner, so the overloads nest.
 * The encoded helper gives the quoted form of one string and is also the yardstick for the
 * writer's layouts. In two places nlohmann::json confirms independently that the written text is
 * valid.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace json = platform::json;

namespace {

std::string encoded(std::string_view s) {
  std::string out;
  json::AppendQuoted(&out, s);
  return out;
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that a row can hold a zero byte: the "other
    // controls" row passes its length of 4 and would be empty without it.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"html", "a<b&c>d", R"("a\u003cb\u0026c\u003ed")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"valid non-ASCII", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"invalid byte", "caf\xe9.txt", R"("caf\ufffd.txt")"},
      {"cut sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"surrogate bytes", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"replacement char kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.in), c.want) << c.name;
}

TEST(JsonWrite, EscapesAtEveryPlaceOfALongString) {
  // Long plain stretches are copied in blocks: an escape is found wherever
  // it falls in or between them.
  const struct {
    std::string in;
    // The marks that come out unchanged, such as the blank and 0x7f, matter as well: they show
    // that the scan does not take too many bytes for special ones.
    std::string want;
  } marks[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {" ", " "}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\\ufffd"}, {"\xe2\x80\xa8", "\\u2028"},
  };
  for (const auto& m : marks) {
    // The mark moves through 40 letters of filling, both ends included. Different letters before
    // and after it expose a stretch copied from the wrong side.
    for (size_t at = 0; at <= 40; ++at) {
      const std::string in = std::string(at, 'a') + m.in + std::string(40 - at, 'b');
      EXPECT_EQ(encoded(in), "\"" + std::string(at, 'a') + m.want + std::string(40 - at, 'b') + "\"")
          << m.want << " at " << at;
    }
  }
}

TEST(JsonWrite, IndentedLayout) {
  json::Writer w;
  w.BeginObject();
  w.Member("a", "x");
  w.Key("empty_list");
  w.BeginArray();
  // A container closed without content stays on one line, as [] or {}.
  w.EndArray();
  w.Key("empty_object");
  w.BeginObject();
  w.EndObject();
  w.Key("absent");
  w.Null();
  w.Key("list");
  w.BeginArray();
  w.Int(-1);
  w.BeginObject();
  w.Member("b", true);
  w.EndObject();
  w.EndArray();
  // The largest uint64_t does not fit an int64_t, so a signed path would print -1 here.
  w.Member("n", uint64_t{18446744073709551615u});
  w.EndObject();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"absent\": null,\n"
            "  \"list\": [\n"
            "    -1,\n"
            "    {\n"
            "      \"b\": true\n"
            "    }\n"
            "  ],\n"
            "  \"n\": 18446744073709551615\n"
            "}");
  // A second parser reads the text, so the check does not rest on the expected string alone.
  auto parsed = nlohmann::json::parse(w.text());
  EXPECT_EQ(parsed["list"][1]["b"], true);
}

TEST(JsonWrite, CompactLayout) {
  json::Writer w(json::Writer::Style::kCompact);
  w.BeginObject();
  // The compact style drops blanks and line breaks only; the escapes for < and > stay.
  w.Member("k", "<v>");
  w.Key("l");
  w.Strings({"a", "b"});
  w.Key("e");
  w.Strings({});
  w.EndObject();
  EXPECT_EQ(w.text(), R"({"k":"\u003cv\u003e","l":["a","b"],"e":[]})");
}

TEST(JsonWrite, MembersAtEveryDepthInBothLayouts) {
  // Keys and values that need no escape are written in one step, the
  // others through the escapes: both read the same around their commas,
  // line breaks and indents.
  const std::string texts[] = {"k", "", "a\"b", "<x>", "caf\xc3\xa9", "\xff", std::string(40, 'p'), "t\n"};
  for (const auto style : {json::Writer::Style::kIndented, json::Writer::Style::kCompact}) {
    const bool indented = style == json::Writer::Style::kIndented;
    for (int depth = 1; depth <= 3; ++depth) {
      // Eight texts serve both as key and as value, so each mix of plain and escaped strings
      // occurs: 64 pairs at each of three depths in two styles.
      for (const std::string& key : texts) {
        for (const std::string& value : texts) {
          json::Writer w(style);
          std::string want;
          // Adds what stands before an item or a closing bracket: a line break and two blanks per
          // level, or nothing in the compact style.
          const auto line = [&](int d) {
            if (indented) want += "\n" + std::string(2 * d, ' ');
          };
          // Depth counts the object too, so depth 3 puts two arrays around it. The outermost
          // bracket opens the text, hence no line break when d is 1.
          for (int d = 1; d < depth; ++d) {
            w.BeginArray();
            if (d > 1) line(d - 1);
            want += "[";
          }
          if (depth > 1) line(depth - 1);
          w.BeginObject();
          want += "{";
          w.Member(key, value);
          line(depth);
          want += encoded(key) + (indented ? ": " : ":") + encoded(value);
          // The second pair swaps the two texts and uses separate calls for key and value, which
          // must give the same form as the single Member call.
          w.Key(value);
          w.String(key);
          want += ",";
          line(depth);
          want += encoded(value) + (indented ? ": " : ":") + encoded(key);
          w.EndObject();
          line(depth - 1);
          want += "}";
          // Arrays close from the inside out. At depth 3 the bracket for d = 2 is indented by two
          // blanks and the one for d = 1 by none.
          for (int d = depth - 1; d >= 1; --d) {
            w.EndArray();
            line(d - 1);
            want += "]";
          }
          EXPECT_EQ(w.text(), want) << indented << " " << depth << " " << key << " " << value;
        }
      }
    }
  }
  // A string that is no member's value, in a list and alone.
  json::Writer w;
  w.BeginArray();
  w.String("a");
  w.String("b<");
  w.EndArray();
  EXPECT_EQ(w.text(), "[\n  \"a\",\n  \"b\\u003c\"\n]");
  // With no container open, one string is a complete document.
  json::Writer alone(json::Writer::Style::kCompact);
  alone.String("x");
  EXPECT_EQ(alone.text(), "\"x\"");
}

TEST(JsonWrite, Doubles) {
  struct Case {
    double v;
    // The rows fix where plain digits give way to an exponent: 1e20 is written out but 1e21 is
    // not, and 1e-6 is written out but 1e-7 is not. The exponent is not padded with zeros, and
    // minus zero keeps its sign.
    const char* want;
  } cases[] = {
      {0, "0"},          {-0.0, "-0"},        {1, "1"},         {1.5, "1.5"},
      {0.1, "0.1"},      {1e20, "100000000000000000000"},     {1e21, "1e+21"},
      {1e-6, "0.000001"}, {1e-7, "1e-7"},     {1.5e-10, "1.5e-10"}, {-2.5e300, "-2.5e+300"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(json::AppendDouble(&out, c.v));
    EXPECT_EQ(out, c.want) << c.v;
  }
  json::Writer w;
  // JSON has no notation for NaN. The failure is kept in the writer and read from status()
  // afterwards, so a caller has to look there before using the text.
  w.Double(std::nan(""));
  EXPECT_FALSE(w.status().has_value());
}

TEST(JsonParse, SyntaxErrors) {
  struct Case {
    // Input that ends within a string or a container is reported as an unexpected end. Input that
    // ends within a literal, a number or an escape reads as if a blank followed, so "tru"
    // complains about ' '.
    std::string in;
    // In "01" the 0 is already a complete value, since a number may not go on after a leading
    // zero, and the 1 is reported as trailing text. A stray byte is named by the code point of the
    // same number: 0xE9 shows as U+00E9.
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\\u12G4\"", "invalid character 'G' in \\u hexadecimal character escape"},
      {"\xe9", "invalid character '\u00e9' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto d = json::Parse(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().message(), c.want) << c.in;
  }
}

TEST(JsonParse, NestingLimit) {
  // Ten thousand open arrays are the deepest nesting accepted; one more fails at the opening
  // bracket.
  std::string ok(10000, '[');
  ok += std::string(10000, ']');
  EXPECT_TRUE(json::Parse(ok).has_value());
  std::string deep(10001, '[');
  deep += std::string(10001, ']');
  auto d = json::Parse(deep);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "invalid character '[' exceeded max depth");
}

TEST(JsonParse, StringsAndSpans) {
  // The raw literal is interrupted for the byte 0xE9, because escapes are not translated inside
  // it. The byte makes the string invalid UTF-8, which the parser accepts.
  std::string text = R"( {"a": "x\u00e9\ud83d\ude00\n", "b": [1, -2.5e3, true, null], "c": "caf)"
                     "\xe9"
                     R"(", "d": "\udc00\ud800x", "a": "second"} )";
  auto d = json::Parse(text);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  json::Value root = d->root();
  ASSERT_EQ(root.kind(), json::Kind::kObject);
  // Both members named "a" are counted and walked in document order; it is Find that settles on
  // the last.
  EXPECT_EQ(root.size(), 5u);
  // A blank stands before the opening brace, so the root begins at 1.
  EXPECT_EQ(root.offset(), 1u);
  std::vector<std::string> keys;
  for (auto m : root.members()) keys.push_back(m.key.AsString());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c", "d", "a"}));
  EXPECT_EQ(root.Find("a")->AsString(), "second");  // the last one wins
  auto members = root.members();
  auto it = members.begin();
  EXPECT_EQ((*it).value.AsString(), "x\u00e9\U0001F600\n");
  ++it;
  json::Value b = (*it).value;
  // The raw form is the source text itself, inner blanks included, so -2.5e3 is not rewritten.
  EXPECT_EQ(b.raw(), "[1, -2.5e3, true, null]");
  std::vector<std::string> raws;
  for (json::Value e : b.elements()) raws.emplace_back(e.raw());
  EXPECT_EQ(raws, (std::vector<std::string>{"1", "-2.5e3", "true", "null"}));
  EXPECT_EQ(root.Find("c")->AsString(), "caf\xef\xbf\xbd");
  EXPECT_EQ(root.Find("d")->AsString(), "\xef\xbf\xbd\xef\xbf\xbdx");
  EXPECT_FALSE(root.Find("A").has_value());
  // Find wants the exact name, while FindField also accepts one that differs in case. Here that
  // leads to "a", and again to its last occurrence.
  EXPECT_EQ(root.FindField("A")->AsString(), "second");
  // The raw text still holds the byte 0xE9 that AsString replaced above.
  EXPECT_EQ(root.FindField("C")->raw(), "\"caf\xe9\"");
  // A plain literal is viewed in place, without a copy.
  std::string scratch;
  auto view = (*root.members().begin()).key.StringView(&scratch);
  // A blank, a brace and a quote take offsets 0 to 2, so the key begins at 3. The equal address
  // proves that scratch was not used; such a view is good only as long as the document's text.
  EXPECT_EQ(view.data(), d->text().data() + 3);
}

TEST(JsonWrite, CopyReindentsAndEscapes) {
  auto d = json::Parse(R"({"z":[1,{"y\u0079":"<a>\u0041"}],"e":{},"f":[],"n":1.50})");
  ASSERT_TRUE(d.has_value());
  json::Writer w;
  w.BeginObject();
  w.Key("raw");
  w.Copy(d->root());
  w.EndObject();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"raw\": {\n"
            "    \"z\": [\n"
            "      1,\n"
            "      {\n"
            "        \"y\\u0079\": \"\\u003ca\\u003e\\u0041\"\n"
            "      }\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"f\": [],\n"
            "    \"n\": 1.50\n"
            "  }\n"
            "}");
}

// Serves as the list element in Outer and as the record of the large document. The initial size
// gives a null element a defined value.
struct Inner {
  std::string name;
  int64_t size = 0;
};
// The table ties JSON names to members, and ReadObject does the conversion. The name "Inner" is
// what error messages show, so it must follow a renaming of the struct by hand.
platform::Status Read(const json::Value& v, Inner& x, json::Where& w) {
  static constexpr json::FieldSpec<Inner> kFields[] = {
      json::Field<&Inner::name>("name"),
      json::Field<&Inner::size>("size"),
  };
  return json::ReadObject(v, x, kFields, "Inner", w);
}

// Covers the kinds of target the binder converts: text, switch, numbers of several widths, lists,
// a map, nested structs and unparsed text. The names id and ID differ only in case, so that an
// exact match can be told from a folded one.
struct Outer {
  std::string id;
  std::string ID;
  bool flag = false;
  uint32_t mode = 0;
  uint64_t big = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> counts;
  std::vector<Inner> inner;
  json::Raw raw;
};
// The order of the table counts: a name that fits only when case is ignored goes to the first such
// field. With ID listed before id, the key "Id" would end up in ID.
platform::Status Read(const json::Value& v, Outer& x, json::Where& w) {
  static constexpr json::FieldSpec<Outer> kFields[] = {
      json::Field<&Outer::id>("id"),       json::Field<&Outer::ID>("ID"),
      json::Field<&Outer::flag>("flag"),   json::Field<&Outer::mode>("mode"),
      json::Field<&Outer::big>("big"),     json::Field<&Outer::ratio>("ratio"),
      json::Field<&Outer::tags>("tags"),   json::Field<&Outer::counts>("counts"),
      json::Field<&Outer::inner>("inner"), json::Field<&Outer::raw>("raw"),
  };
  return json::ReadObject(v, x, kFields, "Outer", w);
}

TEST(JsonBind, KeysNullsAndUnknowns) {
  Outer o;
  // Set beforehand so that a null which reset the field to 0 would be noticed.
  o.mode = 7;
  auto s = json::Decode(R"({
    "id": "exact", "Id": "folded-to-first", "ID": "upper",
    "FLAG": true, "mode": null, "BIG": 18446744073709551615, "ratio": 0.25,
    "unknown": {"deep": [1, 2, {"x": null}]},
    "tags": ["a", "b"], "counts": {"x": 1, "y": -2},
    "inner": [{"NAME": "n", "size": 3, "extra": 1}, null],
    "ra)" "\xc5\xbf" R"(w": {"kept": [1, 2]}, "rAw": "later"
  })", o);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // "Id" matches no field exactly, so it goes to the first field that
  // equals it without regard to case; "ID" matches its own field exactly.
  EXPECT_EQ(o.id, "folded-to-first");
  EXPECT_EQ(o.ID, "upper");
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.mode, 7u);  // null leaves the field alone
  // This number needs 64 bits, more than a double holds exactly, so it must not pass through one
  // on the way.
  EXPECT_EQ(o.big, 18446744073709551615u);
  EXPECT_EQ(o.ratio, 0.25);
  EXPECT_EQ(o.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.counts, (std::map<std::string, int64_t>{{"x", 1}, {"y", -2}}));
  // The null element still takes a place in the list, as an Inner with its initial values.
  ASSERT_EQ(o.inner.size(), 2u);
  EXPECT_EQ(o.inner[0].name, "n");
  EXPECT_EQ(o.inner[0].size, 3);
  EXPECT_EQ(o.inner[1].name, "");
  // The quotes belong to the expected text because a Raw field keeps the value undecoded.
  EXPECT_EQ(o.raw.text, "\"later\"");  // long s folds to s; the later member wins
}

TEST(JsonBind, WrongKindsFailTheDocument) {
  struct Case {
    // 4294967296 is one more than a uint32_t can hold. A number written 1.0 is refused for an
    // integer field although its value is whole.
    const char* in;
    // A number that has the right kind but does not fit is quoted in the message; a wrong kind is
    // only named. Inside nested structs the message gives the inner type together with the path
    // from the root, as in inner.size.
    const char* want;
  } cases[] = {
      {R"({"id": 5})", "json: cannot unmarshal number into Outer field id of type string"},
      {R"({"flag": "yes"})", "json: cannot unmarshal string into Outer field flag of type bool"},
      {R"({"mode": -1})", "json: cannot unmarshal number -1 into Outer field mode of type uint32"},
      {R"({"mode": 4294967296})", "json: cannot unmarshal number 4294967296 into Outer field mode of type uint32"},
      {R"({"mode": 1.0})", "json: cannot unmarshal number 1.0 into Outer field mode of type uint32"},
      {R"({"ratio": 1e400})", "json: cannot unmarshal number 1e400 into Outer field ratio of type float64"},
      {R"({"tags": "a"})", "json: cannot unmarshal string into Outer field tags of type list"},
      {R"({"tags": [1]})", "json: cannot unmarshal number into Outer field tags of type string"},
      {R"({"counts": []})", "json: cannot unmarshal array into Outer field counts of type map"},
      {R"({"inner": [{"size": "3"}]})", "json: cannot unmarshal string into Inner field inner.size of type int64"},
      {R"({"inner": [7]})", "json: cannot unmarshal number into Outer field inner of type Inner"},
      {R"([])", "json: cannot unmarshal array into value of type Outer"},
  };
  for (const auto& c : cases) {
    Outer o;
    auto s = json::Decode(c.in, o);
    ASSERT_FALSE(s.has_value()) << c.in;
    EXPECT_EQ(s.error().message(), c.want) << c.in;
  }
  Outer o;
  // Too small is not an error: 1e-400 lies below what a double can express and reads as 0, while
  // 1e400 in the table is refused.
  EXPECT_TRUE(json::Decode(R"({"ratio": 1e-400, "big": 0})", o).has_value());
  EXPECT_EQ(o.ratio, 0.0);
}

TEST(JsonNode, EditAndRewriteSorted) {
  // The tree keeps one entry per name, so the second "dup" replaces the first, unlike the members
  // of a parsed document, which keep both.
  auto n = json::ParseNode(R"({"name": "p", "scripts": {"z": "a && b", "a": 1}, "version": 1e2,
                               "list": [0.1, true, null, "x"], "dup": 1, "dup": 2})");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  // The pointer leads into the tree itself, so the edits below change n.
  json::Node* scripts = n->Find("scripts");
  ASSERT_NE(scripts, nullptr);
  scripts->Set("m", json::Node::MakeString("kelt <x>"));
  scripts->Erase("a");
  json::Writer w;
  // Members come out sorted by name, whatever their source order. Numbers are written from their
  // value, so 1e2 turns into 100, where Copy would have kept the original spelling.
  json::WriteNode(w, *n);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"dup\": 2,\n"
            "  \"list\": [\n"
            "    0.1,\n"
            "    true,\n"
            "    null,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"name\": \"p\",\n"
            "  \"scripts\": {\n"
            "    \"m\": \"kelt \\u003cx\\u003e\",\n"
            "    \"z\": \"a \\u0026\\u0026 b\"\n"
            "  },\n"
            "  \"version\": 100\n"
            "}");
  EXPECT_TRUE(nlohmann::json::accept(w.text()));
  // The syntax is valid, but the value does not fit a double, so the tree cannot hold it.
  EXPECT_FALSE(json::ParseNode("[1e999]").has_value());
}

TEST(JsonNode, DeepTreesNeedNoRecursion) {
  // This is the deepest nesting the parser accepts. The tree is built, written and, at the end of
  // the test, destroyed, and a step that recursed per level would risk the stack.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  auto n = json::ParseNode(deep);
  ASSERT_TRUE(n.has_value());
  json::Writer w(json::Writer::Style::kCompact);
  json::WriteNode(w, *n);
  EXPECT_EQ(w.text(), deep);
}

TEST(JsonParse, LargeDocumentIsLinear) {
  // 200k small records: must parse and bind quickly (no quadratic step).
  std::string text = "[";
  for (int i = 0; i < 200000; ++i) {
    // The comma goes before each record except the first, since one after the last would be a
    // syntax error.
    if (i) text += ',';
    text += R"({"name":"file)" + std::to_string(i) + R"(","size":)" + std::to_string(i) + "}";
  }
  text += "]";
  // A list can be the root target as well; its elements are bound through the Read for Inner.
  std::vector<Inner> out;
  ASSERT_TRUE(json::Decode(text, out).has_value());
  ASSERT_EQ(out.size(), 200000u);
  EXPECT_EQ(out[199999].name, "file199999");
  EXPECT_EQ(out[199999].size, 199999);
}

}  // namespace
