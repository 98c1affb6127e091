// The fleet's two static pages: the card page of an enrolled fleet, with
// its search, scope, view and theme switches, and the table page of a
// copies folder with its machine-readable block. Both are built in memory
// from values and a clock, escape every text that came from the shared
// folder, and load nothing: the one style sheet and the one script are in
// the page.
#ifndef KELT_FLEET_PAGE_H_
#define KELT_FLEET_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "fleet/copies.h"
#include "fleet/read.h"
#include "platform/timefmt.h"

namespace fleet {

// The card page of an enrolled fleet, read at the fleet's own reading
// time. tokens_known says a token list was read, so invitations were judged.
std::string SignedFleetPage(const Fleet& f, const std::string& folder, bool tokens_known);

// The page of a copies folder's targets (in the view's order), read at now;
// tool is "kelt " and the version.
std::string CopiesPage(const std::string& folder, const std::vector<fleetTarget>& targets, const platform::Time& now,
                       std::string_view tool);

// ---- shared by this library's files (and its tests)

// One machine's card.
void writeMachineEl(std::string& page, const Machine& m, bool tokens_known);
// The card's search text: everything a search may match, lower-cased.
std::string searchText(const Machine& m, bool tokens_known);

}  // namespace fleet

#endif  // KELT_FLEET_PAGE_H_
