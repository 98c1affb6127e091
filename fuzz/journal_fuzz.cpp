// A change-journal read buffer as the file system hands it back: the
// record parser must stop at any damaged or cut-short record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "journal/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  journal::Buffer b = journal::ParseBuffer(bytes);
  journal::FolderMap folders{{5, ""}, {7, "sub"}};
  journal::Tracker t;
  for (const auto& r : b.Records) {
    t.Add(r);
    journal::Touches(r, folders);
    journal::stampTime(r.Stamp);
  }
  t.Finish(folders);
  journal::quietOver(b.Records, folders);
  journal::goneOver(b.Records, folders);
  journal::readsOn(b, 0);
  journal::decodeName(bytes);
  return 0;
}
