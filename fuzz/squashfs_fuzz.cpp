// The squashfs reader over bytes: the superblock, the fragment table and
// the listing, then every member rebuilt and read; with the first byte odd
// the rest is read as an AppImage instead.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/squashfs.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto src = std::make_shared<platform::StringReader>(bytes);
  auto members = (data[0] & 1) ? archive::appImageAt(src) : archive::squashfsAt(src, 0);
  if (!members) return 0;
  char buf[65536];
  for (const auto& m : *members) {
    if (!m.Open) continue;  // the record that seals the image
    auto r = m.Open();
    if (!r) continue;
    for (;;) {
      auto k = (*r)->Read(buf, sizeof buf);
      if (!k || *k == 0) break;
    }
  }
  return 0;
}
