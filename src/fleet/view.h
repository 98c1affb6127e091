// The enrolled fleet as the manager reads it: every machine in one of
// seven bands, its state in a word, the terminal listing and the CSV
// export, all as functions of a judged fleet.
#ifndef KELT_FLEET_VIEW_H_
#define KELT_FLEET_VIEW_H_

#include <string>
#include <string_view>
#include <vector>

#include "fleet/read.h"

namespace fleet {

// One band of the listing and the page.
struct group {
  std::string Title;
  std::string Why;  // a line under the title, or empty
  bool Loud = false;  // the band needs the manager
  std::vector<const Machine*> Machines;  // in the fleet's order
};

// The seven bands, in order: a rule broken, gained a power, a record that
// does not add up, went dark, never checked in, quiet, retired. Each
// machine sits in exactly one.
std::vector<group> bands(const Fleet& f);
// The machine's state in a few words, as the export and the page give it.
std::string machineState(const Machine& m);
// Whether the machine's card asks for the manager.
bool needsYou(const Machine& m);
// The machine's name, or its id when it has none.
std::string displayName(const Machine& m);

// What the view knows beside the fleet itself.
struct ViewContext {
  std::string folder;
  bool all = false;           // list the quiet and retired bands too
  bool tokensKnown = false;   // a token list was read, so invitations were judged
};

// The terminal listing (styled when the console's colour is on). Every text
// from the fleet folder is made safe for the screen.
std::string FleetListing(const Fleet& f, const ViewContext& ctx);
// The CSV export: a header and one record per machine in the fleet's order.
std::string FleetCSV(const Fleet& f);

// ---- shared by this library's files (and its tests)

// One CSV record: standard quoting, and a cell that a spreadsheet would take
// for a formula ("=", "+", "-", "@", a tab or a carriage return first) gets
// an apostrophe in front.
std::string csvRecord(const std::vector<std::string>& cells);
// The notes a card carries, in order.
std::vector<std::string> cardNotes(const Machine& m, bool tokens_known);
// The last part of s in at most limit characters, "…" in front when cut.
std::string keepEnd(std::string_view s, size_t limit);

}  // namespace fleet

#endif  // KELT_FLEET_VIEW_H_
