// The steps of the pipeline that call the detectors of assembled strings
// and the compiled-code reader.
#include <set>

#include "inv/aliascall.h"
#include "inv/assembled.h"
#include "inv/binary.h"
#include "inv/hexname.h"
#include "inv/hiddencode.h"
#include "inv/pipeline.h"
#include "inv/psfold.h"
#include "inv/splitcall.h"
#include "platform/fault.h"

namespace inv {

std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text) {
  std::vector<std::string> caps = psFoldedCaps(rel, text);
  auto view = newAsmView(text);
  for (const auto& more : {splitCallCapsIn(text, view), aliasCaps(text), hexNameCaps(text)}) {
    if (!more.empty()) caps = mergeCaps(caps, more);
  }
  return caps;
}

std::vector<std::string> assembledHosts(std::string_view text) { return assembledHostsIn(newAsmView(text)); }

void compiledFold(const platform::ReaderAt& content, int64_t size, Entry& e,
                  std::optional<std::map<std::string, int64_t>>& calls, std::vector<std::string>* dropped) {
  binaryFacts bin;
  try {
    bin = ReadBinary(content, size);
  } catch (...) {
    // The readers keep their faults; one that still escapes seals the file.
    if (e.Sealed.empty())
      e.Sealed = platform::FaultSentence("a parser fault reading this file: %v", platform::CurrentFaultText());
    // Powers already in e stay as they were, and the hidden-code check at the end is skipped too.
    return;
  }
  if (bin.compiled) {
    e.Sections = bin.sections;
    if (!bin.powers.empty()) e.Caps = mergeCaps(e.Caps, bin.powers);
    // Evidence gathers the powers the compiled code itself backs up: those ReadBinary found, those
    // with a call count above zero and the looked-up ones. The gate below weighs e.Caps against
    // it, so all three have to be in before it runs.
    std::set<std::string> evidence(bin.powers.begin(), bin.powers.end());
    calledFacts called = CalledPowers(content, size);
    if (called.ok) {
      // An ok result fills calls even when every count is zero, so the caller can tell that from
      // calls that were not read.
      calls.emplace(called.counts.begin(), called.counts.end());
      for (const auto& [power, n] : called.counts) {
        if (n > 0) evidence.insert(power);
      }
    }
    lookedUpFacts looked = LookedUpPowers(content, size);
    if (looked.ok) {
      e.Caps = mergeCaps(e.Caps, looked.powers);
      evidence.insert(looked.powers.begin(), looked.powers.end());
    }
    e.Caps = gateBinaryTextCaps(e.Caps, evidence, dropped);
  }
  // Runs for files not found to be compiled as well, and after the gate, so the gate cannot drop
  // this power.
  if (HiddenCode(content)) e.Caps = mergeCaps(e.Caps, {"code-hidden"});
}

}  // namespace inv
