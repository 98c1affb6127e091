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
#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/buildrun.h"
#include "detect/capscan.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/gaps_rules.h"
#include "detect/hexname.h"
#include "detect/init.h"
#include "detect/manifest.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"
#include "compress/init.h"
#include "inv/inventory.h"
#include "platform/reader.h"
#include "walk/pipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string path(nl == std::string_view::npos ? std::string_view("a.js") : in.substr(0, nl));
  std::string_view text = nl == std::string_view::npos ? in : in.substr(nl + 1);

  auto whole = detect::newCapScanner();
  whole.Write(text);
  auto wholeCounts = whole.counts();
  auto split = detect::newCapScanner();
  size_t step = 1 + size % 97;
  for (size_t at = 0; at < text.size(); at += step) split.Write(text.substr(at, step));
  auto splitCounts = split.counts();
  if (whole.caps() != split.caps() || wholeCounts != splitCounts) std::abort();
  whole.triggers();
  whole.hasHidden(path);

  detect::gapCaps(path, text);
  detect::hiddenURLHosts(text);
  detect::unescapedCaps(text);
  detect::psFoldedCaps(path, text);
  auto view = detect::newAsmView(text);
  detect::splitCallCapsIn(text, view);
  detect::aliasCaps(text);
  detect::hexNameCaps(text);
  detect::buildRunCaps(path, text);
  detect::manifestExecBytes(path, text);
  detect::depSources(path, text);

  inv::Inventory inv;
  platform::StringReader r(text);
  walk::hashMember(inv, r, path, "a.tar", 4);
  return 0;
}
