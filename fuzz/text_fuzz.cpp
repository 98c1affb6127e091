// The marker scanner and the second-pass text detectors: functions of a
// path and a text that must stay linear in the text's length. The first
// line names the path; the text is also fed to the scanner in uneven
// chunks, which must not change what it finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "formats/init.h"
#include "inv/aliascall.h"
#include "inv/assembled.h"
#include "inv/buildrun.h"
#include "inv/capscan.h"
#include "inv/deobfuscate.h"
#include "inv/depsource.h"
#include "inv/gaps_rules.h"
#include "inv/hexname.h"
#include "inv/inventory.h"
#include "inv/manifest.h"
#include "inv/psfold.h"
#include "inv/splitcall.h"
#include "platform/reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  formats::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string path(nl == std::string_view::npos ? std::string_view("a.js") : in.substr(0, nl));
  std::string_view text = nl == std::string_view::npos ? in : in.substr(nl + 1);

  auto whole = inv::newCapScanner();
  whole.Write(text);
  auto wholeCounts = whole.counts();
  auto split = inv::newCapScanner();
  size_t step = 1 + size % 97;
  for (size_t at = 0; at < text.size(); at += step) split.Write(text.substr(at, step));
  auto splitCounts = split.counts();
  if (whole.caps() != split.caps() || wholeCounts != splitCounts) std::abort();
  whole.triggers();
  whole.hasHidden(path);

  inv::gapCaps(path, text);
  inv::hiddenURLHosts(text);
  inv::unescapedCaps(text);
  inv::psFoldedCaps(path, text);
  auto view = inv::newAsmView(text);
  inv::splitCallCapsIn(text, view);
  inv::aliasCaps(text);
  inv::hexNameCaps(text);
  inv::buildRunCaps(path, text);
  inv::manifestExecBytes(path, text);
  inv::depSources(path, text);

  inv::Inventory inv;
  platform::StringReader r(text);
  inv.hashMember(r, path, "a.tar", 4);
  return 0;
}
