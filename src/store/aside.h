// Setting a record aside: when a person lays a new baseline over a record
// that no longer matches what was kept outside it, its runs, receipts and
// history are moved into a folder of their own inside the record folder,
// so the new chain starts from run 1 and nothing of the old one is lost.
#ifndef KELT_STORE_ASIDE_H_
#define KELT_STORE_ASIDE_H_

#include <string>

#include "platform/error.h"

namespace store {

// Moves history.json, every run file and the "seals" folder of the record
// folder dir (links and other special files among them as they are, never
// followed) into a new folder "set-aside-<n>" of dir, n the first number
// free. Returns that folder's path. The lock, the last answer and the
// schedule's files stay where they are.
platform::Result<std::string> SetAside(const std::string& dir);

}  // namespace store

#endif  // KELT_STORE_ASIDE_H_
