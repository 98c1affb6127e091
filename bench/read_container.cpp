// Opens one container through the reader registered for its suffix and
// reads every member to its end in list order, dropping the bytes: the
// reader's own cost, for timing against a reference tool extracting the
// same members to /dev/null.
//
//   read_container FILE     prints the members read and failed and the bytes
#include <cstdio>
#include <string>

#include "formats/registry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_container FILE\n");
    return 2;
  }
  formats::RegisterReaders();
  auto opener = formats::containerFor(argv[1]);
  if (!opener) {
    std::fprintf(stderr, "read_container: no reader for %s\n", argv[1]);
    return 2;
  }
  auto members = formats::safeOpen(*opener, argv[1]);
  if (!members) {
    std::fprintf(stderr, "read_container: %s\n", members.error().message().c_str());
    return 1;
  }
  long read = 0, failed = 0;
  long long bytes = 0;
  static char buf[1 << 16];
  for (const auto& m : *members) {
    if (!m.Open) continue;
    auto r = formats::safeMemberOpen(m);
    if (!r) {
      failed++;
      continue;
    }
    for (;;) {
      auto k = (*r)->Read(buf, sizeof buf);
      if (!k || *k == 0) break;
      bytes += static_cast<long long>(*k);
    }
    read++;
  }
  std::fprintf(stderr, "%ld members read, %ld not opened, %lld bytes\n", read, failed, bytes);
  return 0;
}
