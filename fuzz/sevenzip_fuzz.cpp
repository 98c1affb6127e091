// The 7z reader over bytes: the header, then every member opened and read
// in list order (each folder decoded), then the first member again, which
// decodes its folder a second time once a later folder has been read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/sevenzip.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto members = archive::sevenzipOpenAt(std::make_shared<platform::StringReader>(bytes));
  if (!members) return 0;
  char buf[65536];
  auto drain = [&](const formats::Member& m) {
    if (!m.Open) return;  // the record that seals the archive
    auto r = m.Open();
    if (!r) return;
    for (;;) {
      auto k = (*r)->Read(buf, sizeof buf);
      if (!k || *k == 0) break;
    }
  };
  for (const auto& m : *members) drain(m);
  if (!members->empty()) drain(members->front());
  return 0;
}
