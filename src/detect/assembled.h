// Strings joined from pieces: string constants resolved through their
// declarations and the concatenation chains of a text ("+", ".", concat),
// joined so that a name or web address written in pieces reads whole.
#ifndef KELT_DETECT_ASSEMBLED_H_
#define KELT_DETECT_ASSEMBLED_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace detect {

// The resolved string constants and the concatenation chains of one text.
// The constants are read only when a chain names one: joining any of the
// chains gives the same either way.
struct asmView {
  std::unordered_map<std::string, std::string> vars;
  std::vector<std::string> chains;
  bool varsRead = false;
};

// A view of data, or nothing for data of 0 bytes or more than 8 MiB.
std::optional<asmView> newAsmView(std::string_view data);
// The same with the constants not read yet, for a caller that may not join
// any chain that names one: readAsmVars then reads them when it must.
std::optional<asmView> newAsmChains(std::string_view data);
// Reads the constants of data, the text view was made of, unless read
// already.
void readAsmVars(asmView& view, std::string_view data);
// Whether a chain holds a name, the only kind of piece a join looks up.
bool namesConstant(std::string_view chain);
// Calls fn with each piece a join of chain takes, in order: a quoted
// piece's text with its escapes resolved, or null and the name for a
// constant.
void forEachJoinPiece(std::string_view chain,
                      const std::function<void(const std::string* quoted, std::string_view name)>& fn);
// The hosts that only show once chains are joined, sorted by bytes.
std::vector<std::string> assembledHostsIn(const std::optional<asmView>& view);

// Constant name to its resolved text; resolution visits names in the order
// they are first declared, so a file always resolves the same way.
std::unordered_map<std::string, std::string> resolveConstStrings(std::string_view text);
std::vector<std::string> asmChains(std::string_view text);
struct asmJoined {
  std::string text;
  int pieces = -1;  // -1: the chain cannot be joined
};
asmJoined asmJoin(std::string_view chain, const std::unordered_map<std::string, std::string>& vars);
// False when asmJoin(chain, vars) cannot give a text of at most limit
// bytes: its pieces hold more, or a name has no value. It reads the chain
// without copying any piece, for callers that only want short joins.
bool asmJoinMayFit(std::string_view chain, const std::unordered_map<std::string, std::string>& vars, size_t limit);
// The fewest bytes asmUnquote(literal) can give.
size_t asmUnquotedAtLeast(std::string_view literal);
// A quoted literal's text with its escapes resolved.
std::string asmUnquote(std::string_view literal);

}  // namespace detect

#endif  // KELT_DETECT_ASSEMBLED_H_
