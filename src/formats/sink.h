// Where the readers hand what they read: the inventory their entries go
// into and the entry pipeline that turns one member's bytes into its entry.
// The walk implements it and passes it to every reader call, so the readers
// know nothing of the walk.
#ifndef KELT_FORMATS_SINK_H_
#define KELT_FORMATS_SINK_H_

#include <cstdint>
#include <string>

#include "inv/inventory.h"
#include "platform/reader.h"

namespace formats {

// What reading one member came to: the bytes read, and whether the reading
// was cut short by the member limit.
struct MemberRead {
  int64_t bytes = 0;
  bool cut = false;
};

// The sentence on a container, and on its member, whose reading the run's
// deadline cut.
inline constexpr char kOutOfTime[] =
    "the time for this run ran out while this file was read, so the rest of it was not checked";

class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // The inventory the entries go into: a reader appends there the entry of
  // a member it cannot open, and seals entries (markSealed).
  virtual inv::Inventory& Inv() = 0;
  // Reads one container member from r and appends exactly one entry; never
  // fails (a read error ends the reading).
  virtual MemberRead HashMember(platform::Reader& r, const std::string& name, const std::string& archive,
                                uint32_t mode) = 0;
  // The same for a member whose bytes, as r gives them, stored also gives
  // from its offset 0 at random: a member stored as it is in its
  // container's file. The pipeline then reads a large one again through
  // stored rather than holding it whole.
  virtual MemberRead HashStoredMember(platform::Reader& r, const platform::ReaderAt& stored, const std::string& name,
                                      const std::string& archive, uint32_t mode) = 0;
  // Whether the run's time is up: a reader then takes no further member
  // and seals its container with kOutOfTime.
  virtual bool Late() { return false; }
};

}  // namespace formats

#endif  // KELT_FORMATS_SINK_H_
