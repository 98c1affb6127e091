// The container readers over bytes, the first byte choosing the reader: 0
// cabinet, 1 RAR, 2 compound file, 3 xar, 4 ISO 9660, 5 ar, 6 asar, 7 gem,
// 8 crx. Every member is opened and
// read in list order, then the first one again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ar.h"
#include "archive/asar.h"
#include "archive/cab.h"
#include "archive/cfb.h"
#include "archive/crx.h"
#include "archive/gem.h"
#include "archive/iso9660.h"
#include "archive/rar.h"
#include "archive/xar.h"
#include "platform/fault.h"
#include "platform/reader.h"

namespace {

void drain(const formats::Member& m) {
  if (!m.Open) return;
  auto r = formats::safeMemberOpen(m);
  if (!r) return;
  char buf[65536];
  for (;;) {
    auto k = (*r)->Read(buf, sizeof buf);
    if (!k || *k == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A cabinet's folders may all point at one deflate bomb: a smaller budget
  // keeps a run inside the fuzzer's memory and time limits.
  archive::cabLimits().Output = int64_t{64} << 20;
  // The bytes are copied so the members, which keep their source, never
  // outlive them.
  auto src = std::make_shared<platform::StringReader>(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::shared_ptr<const platform::ReaderAt> at = src;
  auto open = [&](auto reader) {
    return platform::Guard("a parser fault reading this file: %v",
                           [&]() -> platform::Result<std::vector<formats::Member>> { return reader(at); });
  };
  platform::Result<std::vector<formats::Member>> members = std::vector<formats::Member>{};
  switch (data[0]) {
    case 0: members = open([&](const auto&) { return archive::cabParse(src); }); break;
    case 1: members = open([&](const auto&) { return archive::rarParse(src); }); break;
    case 2: members = open([&](const auto&) { return archive::cfbParse(src); }); break;
    case 3: members = open(archive::xarAt); break;
    case 4: members = open(archive::isoAt); break;
    case 5: members = open(archive::arGenericAt); break;
    case 6: members = open(archive::asarAt); break;
    case 7: members = open(archive::gemAt); break;
    case 8: members = open(archive::crxAt); break;
    default: return 0;
  }
  if (!members) return 0;
  for (const auto& m : *members) drain(m);
  if (!members->empty()) drain(members->front());
  return 0;
}
