// Opens one container with the registered opener and reads every member
// to its end in list order, as the walk does, without hashing: for timing
// the 7z and squashfs readers against the reference tools. Prints the
// member count, the bytes read and the most of the decode allowance ever
// held.
//
//   read_container FILE
#include <cstdio>
#include <string>
#include <vector>

#include "archive/register.h"
#include "compress/allowance.h"
#include "compress/init.h"
#include "formats/registry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_container FILE\n");
    return 2;
  }
  compression::Init();
  archive::RegisterReaders();
  const std::string path = argv[1];
  auto opener = formats::containerFor(path);
  if (!opener) {
    std::fprintf(stderr, "read_container: no reader for %s\n", path.c_str());
    return 2;
  }
  auto listing = formats::safeOpen(*opener, path);
  if (!listing) {
    std::fprintf(stderr, "read_container: %s\n", listing.error().message().c_str());
    return 1;
  }
  std::vector<char> buf(1 << 20);
  long long bytes = 0;
  int failed = 0;
  size_t members = 0;
  std::string stopped;
  for (const auto& m : *listing) {
    if (!m.ContainerSeal.empty()) {
      stopped = m.ContainerSeal;
      continue;
    }
    members++;
    auto r = formats::safeMemberOpen(m);
    if (!r) {
      failed++;
      continue;
    }
    for (;;) {
      auto k = (*r)->Read(buf.data(), buf.size());
      if (!k) {
        failed++;
        break;
      }
      if (*k == 0) break;
      bytes += static_cast<long long>(*k);
    }
  }
  std::printf("%zu members, %lld bytes, %d failed, allowance peak %lld MiB%s%s\n", members, bytes, failed,
              static_cast<long long>(compression::DecodeAllowance().peak() >> 20), stopped.empty() ? "" : ", stopped: ",
              stopped.c_str());
  return failed ? 1 : 0;
}
