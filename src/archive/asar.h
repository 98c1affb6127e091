// Application archives (asar, as Electron applications ship their code): a
// JSON index of folders and files followed by the files' bytes.
#ifndef KELT_ARCHIVE_ASAR_H_
#define KELT_ARCHIVE_ASAR_H_

#include <memory>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace archive {

// The opener registered for ".asar".
platform::Result<std::vector<formats::Member>> asarOpen(const std::string& path);
// The same over the bytes of src, which the members keep.
platform::Result<std::vector<formats::Member>> asarAt(std::shared_ptr<const platform::ReaderAt> src);

}  // namespace archive

#endif  // KELT_ARCHIVE_ASAR_H_
