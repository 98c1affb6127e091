// Per-user anchors: for each target this account checks, the newest run it
// has seen, kept in the home folder outside the record, so a deleted or
// replaced record can be told apart from a first run.
#ifndef KELT_STORE_ANCHOR_H_
#define KELT_STORE_ANCHOR_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace store {

// Where this account last found a record whole: its newest run then, that
// run's receipt id and a digest of the runs up to it as the history listed
// them. A run's checks of the record start there instead of at run 1, so
// their cost does not grow with the runs kept.
struct Checkpoint {
  int64_t Height = 0;  // 0: none
  std::string Seal;
  std::string Runs;
  bool operator==(const Checkpoint&) const = default;
};

struct Anchor {
  int64_t Height = 0;
  std::string Seal;
  std::string Target;
  // The run count of an earlier record that a person accepted as lost,
  // kept here as well as in the record: a count only the record holds may
  // have been planted there. 0 (and absent in older files) is no accept.
  int64_t Accepted = 0;
  // The checkpoint this account wrote (absent in older files: the next
  // run checks the record whole once).
  int64_t CheckedHeight = 0;
  std::string CheckedSeal;
  std::string CheckedRuns;
  Checkpoint Checked() const { return Checkpoint{CheckedHeight, CheckedSeal, CheckedRuns}; }
  bool operator==(const Anchor&) const = default;
};

// The anchor of target's tag; none when there is no home folder, no file,
// a file that does not decode, or no entry.
std::optional<Anchor> ReadAnchor(const std::string& target);
// Raises the anchor to height (an equal height replaces the seal); a lower
// height leaves the file untouched. With checked, the run found the record
// whole and that is its new checkpoint; without, the last one is kept.
platform::Status WriteAnchor(const std::string& target, int64_t height, const std::string& seal,
                             const std::optional<Checkpoint>& checked = std::nullopt);
// Keeps count as the accepted run count of target's tag (the entry made
// at height 0 when there is none).
platform::Status AcceptAnchor(const std::string& target, int64_t count);
// Forgets target's anchor and keeps count as its accepted run count, in
// one write: the start of a chain a person accepted after a lost record.
platform::Status StartAcceptedChain(const std::string& target, int64_t count);
// Removes the anchor of target's tag.
platform::Status ForgetAnchor(const std::string& target);

// The ".kelt" folder of the home folder, made (0755) when missing; none
// without a home folder. Shared with the copies-folder setting.
std::optional<std::string> UserFolder();

}  // namespace store

#endif  // KELT_STORE_ANCHOR_H_
