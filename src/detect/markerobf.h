// The scrambled storage of marker texts, name lists and patterns: each text
// is kept as standard base64 of its bytes mixed (exclusive or) with a fixed
// 26-byte label, so neither this program's own file nor a scanner reading it
// sees the marker texts in the clear. This is concealment, not protection.
#ifndef KELT_DETECT_MARKEROBF_H_
#define KELT_DETECT_MARKEROBF_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/regex.h"

namespace detect {

// The fixed label every stored text is mixed with.
std::string_view scramblerLabel();

// Stored text in, plain bytes out; a text that is not valid standard base64
// (RFC 4648 alphabet, "=" padding) gives an empty result.
std::string deobf(std::string_view stored);
// Each stored text of the list unscrambled, in the same order.
std::vector<std::string> deobfStr(const std::vector<std::string>& stored);
// A flat list of pairs (stored key, plain value, ...) to a map from plain key
// to value; a last element without a partner is ignored.
std::unordered_map<std::string, std::string> hiddenMap(const std::vector<std::string>& list);
// Unscrambles a pattern and compiles it; a pattern that does not compile
// stops the program (patterns are the program's own data).
platform::Regex hiddenRe(std::string_view stored,
                         platform::Regex::Mode mode = platform::Regex::Mode::kLatin1);
// The inverse of deobf, for tools and tests that produce stored texts.
std::string obf(std::string_view plain);

// The generated tables: every stored text of one named table and power, in
// source order. Tables: "capRules", "importSymbols", "javaNames",
// "wasmNames", "dotNetNames", "psMarkers", "hexNames", "splitNames",
// "ctorDecodePrefixes", "decodeCallAlternative", "miningPrefixes" (the
// first bytes of the mining texts, which the scanner searches for).
struct storedRow {
  std::string table;
  std::string power;  // empty for tables without powers
  std::vector<std::string> stored;
};
// All generated rows in source order.
const std::vector<storedRow>& storedRows();
// The rows of one table, in source order.
std::vector<const storedRow*> storedTable(std::string_view table);

}  // namespace detect

#endif  // KELT_DETECT_MARKEROBF_H_
