// One pass over a text that tells which of the program's byte patterns can
// match in it at all, so the many patterns the detectors run over the same
// text are not each run over all of it. Every Latin-1 Regex takes part: the
// screen is built once, after start-up has compiled the tables, from every
// such pattern compiled by then, or from the patterns the build carries
// (UseScreenDatabase), each then compiled only when first needed. RE2's
// prefilter gives the literal pieces each pattern needs, and one Hyperscan
// pass finds which of them a text holds. The screen only ever says "cannot match"; a pattern it lets
// through is run as before and stays the judge.
#ifndef KELT_PLATFORM_SCREEN_H_
#define KELT_PLATFORM_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace platform {

// Builds the screen from the Latin-1 patterns compiled so far; later calls
// do nothing. Patterns compiled after it are never screened out. Returns
// how many patterns the screen covers (0 when it could not be built, and
// every pattern then simply runs).
size_t BuildScreen();

// The screen's matcher for its pieces, made once when the program is
// built (compiling it is most of what building the screen costs): the
// pieces, the Hyperscan database and the patterns with what screens each
// (its atoms or needs, how they decide, its groups) as bytes, empty before
// the screen is built or when it could not be. A process of the same build
// hands them to UseScreenDatabase before the screen is built, and the
// screen takes them when they hold exactly its own pieces and this
// processor can run them; otherwise it compiles its own, and screens the same either way.
// made must live as long as the process.
std::string ScreenDatabase();
void UseScreenDatabase(std::string_view made);
// Whether the screen built took the bytes UseScreenDatabase was given.
bool ScreenFromDatabase();
// Whether UseScreenDatabase registered the patterns its bytes carry (they
// hold this build's patterns, and those compiled before it were the first
// of them): each is then compiled when first needed rather than when a
// Regex of it is made, and the screen, built from them alone, needs no
// pattern compiled to be built.
bool ScreenCarried();

// While alive, a pattern run on this thread over exactly this text (the same
// bytes at the same place, not a part or a copy of it) is first asked of
// the screen, which scans the text once on the first such run. Scopes do
// not nest: an inner one covers its own text until it ends.
class ScreenScope {
 public:
  explicit ScreenScope(std::string_view text);
  // The same, with the pieces (by id in screen::Pieces()) that another pass
  // found in exactly this text, all of them, in any order and repeats
  // allowed: the screen then reads them instead of scanning the text.
  ScreenScope(std::string_view text, std::span<const uint32_t> found);
  ~ScreenScope();
  ScreenScope(const ScreenScope&) = delete;
  ScreenScope& operator=(const ScreenScope&) = delete;

  struct state;

 private:
  std::unique_ptr<state> st_;
  state* outer_;
};

namespace screen {
// A pattern the screen holds (defined in screen.cpp).
struct Entry;
// A Latin-1 pattern compiled for the screen: its slot (-1 when it cannot
// take part) and the engine every Regex of the same text shares, or the
// carried pattern whose engine is compiled when first asked of Engine
// (both null when the caller must compile its own). An engine lives as
// long as the process.
struct Slot {
  int slot = -1;
  const re2::RE2* engine = nullptr;
  Entry* lazy = nullptr;
};
// A carried pattern's engine, compiled on the first call from any thread;
// an invalid pattern aborts, as a Regex of it would.
const re2::RE2& Engine(Entry& e);
// Its capturing groups, known without compiling it.
int Groups(const Entry& e);
// Compiles a Latin-1 pattern with the options every Latin-1 Regex has, or
// hands out the engine compiled for the same text before, while the screen
// is not built; needs as for SlotFor. An invalid pattern gives no engine.
Slot Compile(std::string_view pattern, std::span<const std::string_view> needs = {});
// The slot of a newly compiled Latin-1 pattern, or -1 when it cannot take
// part (too many distinct patterns, or compiled after the screen was built).
// needs, when given, are pieces of which a text must hold one for the
// pattern to match; the screen then looks for them instead of the pieces it
// would read from the pattern.
int SlotFor(std::string_view pattern, std::span<const std::string_view> needs = {});
// Whether the pattern in slot may match text: false only when the screen
// covers both and found no possible match.
bool MayMatch(int slot, std::string_view text);
// The pieces the screen looks for in a text, by id, each to be found
// without regard to ASCII case; empty until the screen is built (and when
// it could not be). A pass that reads a text's bytes anyway may find them
// for it (ScreenScope's second form).
const std::vector<std::string>& Pieces();
// Test hook: the pattern the screen holds in slot, empty when none.
std::string_view PatternOf(int slot);
}  // namespace screen

}  // namespace platform

#endif  // KELT_PLATFORM_SCREEN_H_
