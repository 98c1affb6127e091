// Seals: small receipts of one release or one remembered run, held together
// by hashes (what went in, what came out, the whole inventory record, the
// number of files, a height and the id of the seal before it). Seals chain
// by id, so a folder of seals (a ledger) can be checked for gaps, edits and
// breaks without any key.
#ifndef KELT_STORE_SEAL_H_
#define KELT_STORE_SEAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"
#include "compare/reconcile.h"
#include "platform/error.h"

namespace store {

struct Seal {
  std::string Release;
  std::string Inputs;
  std::string Output;
  int64_t Files = 0;
  std::string Prev;
  int64_t Height = 0;
  std::string Record;
  std::string ID;
  bool operator==(const Seal&) const = default;

  // The id of the seal's current fields (ID itself is not hashed).
  std::string computeID() const;
};

// A seal for target, fed by causes, following previous when given. The
// causes are only read: a plain run's previous inventory is never copied.
Seal NewSeal(const std::string& release, const inv::Inventory& target,
             const std::vector<const inv::Inventory*>& causes, const std::optional<Seal>& previous);
// The digest of the content hashes of inventories (shipped seals left out).
std::string Digest(const std::vector<const inv::Inventory*>& inventories);
std::string Digest(const std::vector<inv::Inventory>& inventories);
// The digest of an inventory's whole record; "" for none.
std::string RecordDigest(const inv::Inventory* inventory);
std::string RecordDigest(const inv::Inventory& inventory);
std::string countLine(const inv::FlatMap<std::string, int64_t>& counts);
// "%d %s" with one when n is 1, else many.
std::string plural(int64_t n, std::string_view one, std::string_view many);
// Whether a slash-separated path is a seal shipped with a release.
bool isSeal(std::string_view name);

// The seal file's text: the JSON object, two-space indent, closing newline.
std::string EncodeSeal(const Seal& seal);
// A seal file's text; anything that is not a JSON object with a seal's
// id, height and digests is refused.
platform::Result<Seal> DecodeSeal(std::string text);
// Writes the seal file (0644); "-" writes it to standard output.
platform::Status WriteSeal(const Seal& seal, const std::string& path);
// The largest seal file read. A seal is a release name, a few digests and
// counts: under a kilobyte as the program writes it, so a megabyte is room
// for any release name, and a planted giant or /dev/zero ends at once.
// The seal inside an archive is read up to the same size.
inline constexpr size_t kMaxSealFile = size_t{1} << 20;
// Reads a seal file: a regular file, not a link, at most kMaxSealFile.
platform::Result<Seal> LoadSeal(const std::string& path);
// Every ".json" file of folder as a seal, ordered by height; a missing
// folder is an empty ledger.
platform::Result<std::vector<Seal>> LoadLedger(const std::string& folder);

// The chain of seals (by height) and their count; below is how many
// seals under the first were checked before and are counted as there.
std::vector<compare::Finding> CheckLedger(const std::vector<Seal>& seals, int64_t below = 0);
std::vector<compare::Finding> VerifyChain(const std::vector<Seal>& seals);
// The findings of a download against the seal shipped with it and the kept
// ledger. The files match when the seal's output is the digest of the walk
// (an archive's own entry left out) with every member, or with only what a
// walk that opens no container makes, or, given nested, with every member
// and the members of the containers inside an archive; fileArtifact says
// the walk was of one archive file rather than a folder.
std::vector<compare::Finding> Audit(const inv::Inventory& download, const Seal& shipped, const std::vector<Seal>& ledger,
                                    bool fileArtifact = false, const inv::Inventory* nested = nullptr);
// The output digests a download can match: every member first, then what
// an unopened walk holds when that differs, then every member with nested.
std::vector<std::string> DownloadDigests(const inv::Inventory& download, bool fileArtifact,
                                         const inv::Inventory* nested = nullptr);
// Whether the download's files are the ones the seal's output names.
bool OutputMatches(const inv::Inventory& download, const Seal& shipped, bool fileArtifact,
                   const inv::Inventory* nested = nullptr);
// The members of the containers an archive file holds (a jar in a zip),
// each copied aside into a private temporary folder, walked as one file
// and removed: a walk of an archive opens its own members only, while a
// record of the folder it was packed from opened those containers too.
platform::Result<inv::Inventory> NestedMembers(const std::string& archive);
std::vector<compare::Finding> CompareSeals(const Seal& previous, const Seal& current);

// The seal shipped with a download: ".kelt/seal.json" inside a folder, or
// the matching member of an archive file.
platform::Result<std::optional<Seal>> EmbeddedSeal(const std::string& path);

}  // namespace store

#endif  // KELT_STORE_SEAL_H_
