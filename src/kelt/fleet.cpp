// fleet: the view over a fleet folder, or over a copies folder when no
// fleet was made there.
#include <fmt/format.h>

#include "console/ui.h"
#include "fleet/copies.h"
#include "fleet/page.h"
#include "fleet/team.h"
#include "fleet/token.h"
#include "fleet/view.h"
#include "kelt/fleetcmd.h"
#include "kelt/self.h"
#include "platform/fileio.h"

namespace kelt {

using namespace console;
using platform::Fail;
using platform::Status;

namespace {

// Settles on a folder and prints one of two listings over it: the signed view when the team's
// public part can be read there, else the plain view over copies. The parsed words travel in one
// struct from fleetCmd into whichever view runs, where an empty page or exportPath means that no
// such file is wanted. Both views print the listing before they write a file, so a failed write
// still leaves the answer on the screen and returns the error.
struct fleetWords {
  std::string folder, page, exportPath;
  bool all = false;
};

// Options may stand before or after the folder. A repeated --report or --export overwrites the
// earlier value, while the folder stays the first bare word.
platform::Result<fleetWords> readFleetWords(const std::vector<std::string>& words) {
  fleetWords fw;
  bool have_folder = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if ((w == "--html" || w == "--report") && i + 1 < words.size()) {
      fw.page = words[++i];
    } else if (w.starts_with("--html=") || w.starts_with("--report=")) {
      // Cuts at the first '=' because the two spellings differ in length; --report=a=b.html gives
      // a=b.html.
      fw.page = w.substr(w.find('=') + 1);
      if (fw.page.empty()) return Fail("--report needs a file to write, like --report fleet.html");
    } else if (w == "--all") {
      fw.all = true;
    } else if (w == "--export" && i + 1 < words.size()) {
      fw.exportPath = words[++i];
    } else if (w.starts_with("--export=")) {
      fw.exportPath = w.substr(9);
      if (fw.exportPath.empty()) return Fail("--export needs a file to write, like --export fleet.csv");
    } else if (!have_folder) {
      fw.folder = w;
      have_folder = true;
    }
  }
  return fw;
}

Status writeSignedFleetHTML(const std::string& path, const fleet::Fleet& f, const std::string& folder,
                            bool tokens_known) {
  return platform::WriteFile(path, fleet::SignedFleetPage(f, folder, tokens_known), 0644);
}

Status writeFleetHTML(const std::string& path, const std::string& folder,
                      const std::vector<fleet::fleetTarget>& targets, const platform::Time& now) {
  return platform::WriteFile(path, fleet::CopiesPage(folder, targets, now, "kelt " + std::string(programVersion)),
                             0644);
}

Status fleetSigned(const fleetWords& fw) {
  auto tokens = fleet::LoadTokens();
  // A token list that fails to load does not stop the view: a default one stands in, and
  // has_value() tells the listing and the page whether tokens are known.
  const fleet::TokenList list = tokens ? *tokens : fleet::TokenList();
  auto own = fleet::LoadTeam();
  auto f = fleet::Read(fw.folder, list, platform::NowUTC(), own ? &*own : nullptr);
  if (!f) return std::unexpected(f.error());
  PrintRaw(fleet::FleetListing(*f, {fw.folder, fw.all, list.has_value()}));
  // With no machine enrolled the command succeeds after the listing, and a requested page or
  // export is not written.
  if (f->Enrolled == 0) return {};
  if (!fw.page.empty()) {
    if (auto s = writeSignedFleetHTML(fw.page, *f, fw.folder, list.has_value()); !s) return s;
    Print("  {}\n", dim("page written to " + screenSafe(fw.page)));
  }
  if (!fw.exportPath.empty()) {
    if (auto s = platform::WriteFile(fw.exportPath, fleet::FleetCSV(*f), 0666); !s) return s;
    Print("  {}\n", dim("export written to " + screenSafe(fw.exportPath)));
  }
  return {};
}

Status fleetPlain(const fleetWords& fw) {
  // Refused before the folder is read or anything is printed.
  if (!fw.exportPath.empty()) {
    return Fail(fmt::format("--export needs an enrolled fleet. Run 'kelt team init --to {}'", fw.folder));
  }
  // One clock reading serves the merge and the page, so both measure from the same moment.
  const platform::Time now = platform::Now();
  auto targets = fleet::mergeFleet(fw.folder, now);
  if (!targets) return std::unexpected(targets.error());
  PrintRaw(fleet::CopiesListing(fw.folder, *targets));
  if (!fw.page.empty()) {
    if (auto s = writeFleetHTML(fw.page, fw.folder, *targets, now); !s) return s;
    Print("  {}\n", dim("page written to " + screenSafe(fw.page)));
  }
  return {};
}

}  // namespace

Status fleetCmd(const std::vector<std::string>& words) {
  auto fw = readFleetWords(words);
  if (!fw) return std::unexpected(fw.error());
  if (fw->folder.empty()) {
    // With no --to, teamDest falls back to the enrolment folder, then the copies folder; its own
    // error gives way to the message below.
    auto dest = teamDest("");
    if (!dest || dest->empty()) return Fail("fleet needs the folder of off-machine copies");
    fw->folder = *dest;
  }
  if (fleet::ReadTeamPublic(fw->folder)) return fleetSigned(*fw);
  return fleetPlain(*fw);
}

}  // namespace kelt
