// Linear-time readers of the three string-joining forms the assembled-string
// detector looks for: "+" chains, "." chains of quoted pieces and string
// constant declarations. Each gives exactly the matches, in order, that a
// left-to-right search for the corresponding pattern gives with leftmost-
// first semantics and no overlaps:
//
//   TERM   = (?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*)
//   QUOTED = TERM without the identifier
//   plus   = TERM(?:\s*\+\s*TERM)+
//   dot    = QUOTED\s*\.\s*QUOTED(?:\s*\.\s*TERM)*
//   decl   = (?:(?:const|let|var)\s+)?([A-Za-z_$][A-Za-z0-9_$]*)\s*[:=]\s*
//            (TERM(?:\s*\+\s*TERM)*)\s*(?:[;,)\]}\n]|$)
//
// A general engine pays for every unclosed quote in prose ("don't") by
// looking ahead to the next quote on each search; these readers find each
// string's end once.
#ifndef KELT_DETECT_CHAINSCAN_H_
#define KELT_DETECT_CHAINSCAN_H_

#include <functional>
#include <string_view>

namespace detect {

void forEachPlusChain(std::string_view text, const std::function<void(std::string_view)>& fn);
void forEachDotChain(std::string_view text, const std::function<void(std::string_view)>& fn);
// fn gets the declaration's name and its value text (group 1 and 2).
void forEachConstDecl(std::string_view text,
                      const std::function<void(std::string_view name, std::string_view value)>& fn);
// False when forEachConstDecl(text) gives no declaration of name: no place
// where name stands, white space and a sign after it, starts one. For a
// name long enough to stand in few places, much cheaper than reading every
// declaration.
bool mayDeclare(std::string_view text, std::string_view name);

}  // namespace detect

#endif  // KELT_DETECT_CHAINSCAN_H_
