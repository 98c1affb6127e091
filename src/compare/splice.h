// Gained powers worth reporting, the reading of the two pseudo-powers, new
// destinations, and code spliced into kept minified files.
#ifndef KELT_COMPARE_SPLICE_H_
#define KELT_COMPARE_SPLICE_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "inv/watch.h"

namespace compare {

// What was inserted into a kept minified file.
struct SpliceNote {
  std::vector<std::string> Caps;   // powers found in the inserted bytes
  std::vector<std::string> Hosts;  // destinations found in the inserted bytes
  int64_t Bytes = 0;               // number of inserted bytes
  bool operator==(const SpliceNote&) const = default;
};

using PathHosts = std::map<std::string, std::vector<std::string>>;

// Build scripts (17 globs) and configuration files that name a package
// source (27 globs).
const inv::Watch& buildScripts();
const inv::Watch& reachConfigs();
bool isBuildScript(std::string_view path);
bool namesASource(std::string_view path);

bool isToolchainPin(std::string_view cap);
bool isTrustAnchor(std::string_view cap);
bool isPseudoCap(std::string_view cap);
// The file name and pinned number of a toolchain pin.
std::optional<std::pair<std::string, int64_t>> splitPin(std::string_view cap);
// A power other than "url" and the two pseudo-powers.
bool actionable(std::string_view cap);
bool canReach(const std::vector<std::string>& caps);
std::string joinWords(const std::vector<std::string>& words);
// The powers without the pseudo-powers.
std::vector<std::string> withoutToolchainPins(const std::vector<std::string>& caps);

// Whether a file's gain is worth reporting.
bool worthReading(const std::vector<std::string>& gained, const inv::Entry& e);
// The gained powers with toolchain pins turned into "toolchain-downgrade"
// where a pin of the same file went down.
std::vector<std::string> resolveToolchainPins(const std::vector<std::string>& gained,
                                              const std::vector<std::string>& old);
// The gained powers with trust anchors turned into "trust-changed" where an
// anchor of a kind the old file held has another digest.
std::vector<std::string> resolveTrustAnchors(const std::vector<std::string>& gained,
                                             const std::vector<std::string>& old, bool isNew);

// Whether a file's destinations count as reaching out.
bool reachesFor(std::string_view path, const std::vector<std::string>& caps, bool hasSections);
// The destinations each kept file names that its key did not have before.
PathHosts NewDests(const inv::Inventory& cur, const inv::Inventory& prev);
// Code spliced into kept minified files; reads both versions from disk.
std::map<std::string, SpliceNote> SplicedPayloads(const inv::Inventory& cur, const inv::Inventory& prev);
// The inserted stretch between two versions of one file, when it is a splice.
std::optional<SpliceNote> spliceCheck(const std::string& oldFile, const std::string& oldSHA,
                                      const std::string& newFile, const std::string& newSHA);
// The file's bytes when it holds 1 to 8 MiB and its SHA-256 is sha.
std::optional<std::string> readIfSHA(const std::string& path, const std::string& sha);
bool isDir(const std::string& path);

}  // namespace compare

#endif  // KELT_COMPARE_SPLICE_H_
