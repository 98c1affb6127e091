// The copies folder: a folder the user names for off-machine copies of the
// witness lines (a share or a removable disk), with one append-only file per
// target, and the setting that remembers it.
#ifndef KELT_WITNESS_EXTERNAL_H_
#define KELT_WITNESS_EXTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "witness/witness.h"

namespace witness {

// The copies folder from the setting; "" when none is set or readable.
std::string ExternalDir();
// Remembers path as the copies folder ("" clears the setting).
platform::Status SetExternalDir(const std::string& path);
// Whether dir is an existing folder that a file can be made in.
bool ExternalReachable(const std::string& dir);
// The path of tag's copies file in dir.
std::string externalFile(const std::string& dir, const std::string& tag);
// Appends one time-stamped witness line to tag's copies file in dir.
platform::Status AppendExternal(const std::string& dir, const std::string& tag, const platform::Time& when,
                                int64_t height, const std::string& seal, const std::string& tool,
                                int64_t count, int64_t accepted = 0);
// The highest witness line of tag in its copies file that the file's own
// number of lines can vouch for, with the highest accepted count of any of
// its lines; none on any failure.
std::optional<Witnessed> NewestExternal(const std::string& dir, const std::string& tag);

}  // namespace witness

#endif  // KELT_WITNESS_EXTERNAL_H_
