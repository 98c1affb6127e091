// Whose record a record folder is. A record is only compared against when
// this account (or root) made it: anybody who can write a shared parent
// folder, and anybody who ships a tarball, can lay down a folder that looks
// exactly like one, holding the state they want to pass as normal.
#ifndef KELT_STORE_OWNER_H_
#define KELT_STORE_OWNER_H_

#include <optional>
#include <string>

namespace store {

// Where a record folder lies: its form decides what vouches for it.
enum class RecordForm { kMachine, kBeside, kHome };

// Why the record in dir (for target, absolute) is not this account's, in
// one sentence; none when it is. The folder and every file in it (and in
// its "seals" folder) must be owned by this account or root and writable
// by nobody else; a beside record must also be known to this account's
// own anchor, since the folder's name is predictable and a shipped tarball
// can carry one owned by whoever unpacks it. A folder without a history is
// nobody's record yet and passes.
std::optional<std::string> NotOurs(const std::string& dir, const std::string& target, RecordForm form);

}  // namespace store

#endif  // KELT_STORE_OWNER_H_
