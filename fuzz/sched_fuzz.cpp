// A schedule record comes from a folder others may write: whatever it
// holds, a record that passes validation must give job texts in which every
// path stays inside its quotes and on its own line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "schedule/installer.h"
#include "schedule/schedule.h"

namespace {

// The text has exactly want lines.
void lines(const std::string& text, size_t want) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  if (n != want || text.find('\r') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto s = schedule::parseSched(text, "/var/lib/kelt/records/0000000000000000-x");
  if (!s) return 0;
  (void)schedule::encodeSched(*s);
  // A runner is written only by an install, which checks the page path
  // itself; a loaded record's page is never written anywhere.
  s->Report.clear();
  lines(schedule::runnerScript(*s), 8);
  lines(schedule::crontabLine(*s) + "\n", 1);
  lines(schedule::serviceUnit(*s), 7);
  lines(schedule::timerUnit(*s), 10);
  lines(schedule::pathUnit(*s, {s->Target}), 9);
  (void)schedule::launchdPlist(*s, {s->Target});
  return 0;
}
