// Unix ar archives read as containers: static libraries and anything else
// saved with ar, GNU long-name tables and BSD names included. Debian and
// ipk packages, which are ar archives too, are read by the built-in
// unpacking instead (unpack.h).
#ifndef KELT_ARCHIVE_AR_H_
#define KELT_ARCHIVE_AR_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".a".
platform::Result<std::vector<formats::Member>> arGenericOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> arGenericAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_AR_H_
