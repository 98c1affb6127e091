// Inventories of an older build mask image environment values behind a
// plain SHA-256 prefix ("[hidden 1a2b3c4d]"); this build keys the digest
// ("[hidden keyed 1a2b3c4d]"). An old record compared with a new walk
// would show every masked value as changed: the carry takes such an old
// environment as the new one wherever the two hold the same lines once
// the masks are set aside, since what the old values were cannot be known
// and a switch of form is no change.
#ifndef KELT_COMPARE_MASKSWITCH_H_
#define KELT_COMPARE_MASKSWITCH_H_

#include <optional>
#include <string>
#include <string_view>

#include "inv/inventory.h"

namespace compare {

// prev with every "(image)/environment" entry masked the older way taken as
// cur's entry of the same key (note, digest and size) where the lines match
// with the masks set aside; none when prev holds no such entry, so the
// common case copies nothing.
std::optional<inv::Inventory> CarryMaskSwitch(const inv::Inventory& cur, const inv::Inventory& prev);

// Whether text holds a mask of the older, unkeyed form.
bool HasUnkeyedMask(std::string_view text);
// text with every mask, of either form, written "[hidden]".
std::string WithoutMasks(std::string_view text);

}  // namespace compare

#endif  // KELT_COMPARE_MASKSWITCH_H_
