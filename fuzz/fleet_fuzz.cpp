// Fleet files are written by every machine into a shared folder and may be
// anything: the reader must note what it cannot use and never fail, keep
// its notes bounded, and any line it can parse must write back to bytes
// that parse to the same line.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fleet/read.h"
#include "platform/timefmt.h"

namespace {

// One scratch folder per fuzzing process, standing for the fleet folder.
const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kelt-fleet-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Time now{1772704800000000000, 0};
  const std::string team = "0123456789abcdef";
  const std::string machine = scratch() + "/m.jsonl";
  put(machine, data, size);
  fleet::TokenList tokens = std::vector<fleet::Token>{
      fleet::Token{"a1b2c3d4e5f6", "c2VjcmV0", true, platform::Time{now.unix_nanos + 1, 0}, now, ""}};
  fleet::machineFile mf = fleet::readMachine(machine, team, tokens, now);
  if (mf.machine.Broken.size() > fleet::kMaxNotes + 1 || mf.machine.Tools.size() > fleet::kMaxTools) abort();
  fleet::settle(mf.machine, now);

  put(scratch() + "/manager.jsonl", data, size);
  (void)fleet::readManager(scratch(), std::string(32, 'k'), team);

  if (auto line = fleet::ParseLine(std::string(reinterpret_cast<const char*>(data), size))) {
    const std::string once = fleet::Marshal(*line);
    auto again = fleet::ParseLine(once);
    if (!again || fleet::Marshal(*again) != once) abort();
    (void)fleet::signable(*again);
  }
  return 0;
}
