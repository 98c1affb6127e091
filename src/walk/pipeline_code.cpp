// The steps of the pipeline that call the detectors of assembled strings
// and the compiled-code reader.
#include <set>

#include "binary/binary.h"
#include "binary/hiddencode.h"
#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/hexname.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"
#include "platform/fault.h"
#include "walk/pipeline.h"

namespace walk {

std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text,
                                      const std::optional<detect::asmView>& view) {
  std::vector<std::string> caps = detect::psFoldedCaps(rel, text);
  for (const auto& more : {detect::splitCallCapsIn(text, view), detect::aliasCaps(text), detect::hexNameCaps(text)}) {
    if (!more.empty()) caps = detect::mergeCaps(caps, more);
  }
  return caps;
}

std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text) {
  return textOnlyCaps(rel, text, detect::newAsmView(text));
}

std::vector<std::string> assembledHosts(std::string_view text) { return detect::assembledHostsIn(detect::newAsmView(text)); }

void compiledFold(const platform::ReaderAt& content, int64_t size, inv::Entry& e,
                  std::optional<std::map<std::string, int64_t>>& calls, std::vector<std::string>* dropped) {
  binary::binaryFacts bin;
  try {
    bin = binary::ReadBinary(content, size);
  } catch (...) {
    // The readers keep their faults; one that still escapes seals the file.
    if (e.Sealed.empty())
      e.Sealed = platform::FaultSentence("a parser fault reading this file: %v", platform::CurrentFaultText());
    return;
  }
  if (bin.compiled) {
    e.Sections = bin.sections;
    if (!bin.powers.empty()) e.Caps = detect::mergeCaps(e.Caps, bin.powers);
    std::set<std::string> evidence(bin.powers.begin(), bin.powers.end());
    const binary::codeFacts code = binary::CodePowers(content, size);
    const binary::calledFacts& called = code.called;
    if (called.ok) {
      calls.emplace(called.counts.begin(), called.counts.end());
      for (const auto& [power, n] : called.counts) {
        if (n > 0) evidence.insert(power);
      }
    }
    const binary::lookedUpFacts& looked = code.lookedUp;
    if (looked.ok) {
      e.Caps = detect::mergeCaps(e.Caps, looked.powers);
      evidence.insert(looked.powers.begin(), looked.powers.end());
    }
    e.Caps = gateBinaryTextCaps(e.Caps, evidence, dropped);
  }
  if (binary::HiddenCode(content)) e.Caps = detect::mergeCaps(e.Caps, {"code-hidden"});
}

}  // namespace walk
