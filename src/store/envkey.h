// The environment key: the secret of this account's own that the masks of
// saved images' environment values are keyed with, kept owner-only in the
// per-user folder where the anchors are, so every record and every
// inventory file this account makes masks a value alike and can be
// compared with the others.
#ifndef KELT_STORE_ENVKEY_H_
#define KELT_STORE_ENVKEY_H_

#include <string>
#include <string_view>

#include "platform/error.h"

namespace store {

// The file's name in the per-user folder.
inline constexpr std::string_view kEnvironmentKeyFile = "environment.key";

// The key kept in the folder dir, made there when there is none yet: 32
// random bytes written as 64 hex digits, mode 0600, written aside and
// linked into place, so two runs at once agree on one key and a reader
// never sees half of one. A link, a file of another account or one that
// other accounts may read, or one that is not a key, is refused and never
// written over.
platform::Result<std::string> EnvironmentKeyIn(const std::string& dir);
// The same in this account's per-user folder.
platform::Result<std::string> EnvironmentKey();

}  // namespace store

#endif  // KELT_STORE_ENVKEY_H_
