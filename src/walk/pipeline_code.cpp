// The steps of the pipeline that call the detectors of assembled strings
// and the compiled-code reader.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "binary/binary.h"
#include "binary/hiddencode.h"
#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/hexname.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"
#include "formats/unpack.h"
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

namespace {

// What the compiled-code readers find in a content follows from its bytes
// alone, and a tree often holds the same large program several times (one
// driver installed under a dozen names, copies of a toolchain): the facts
// of the last few large compiled files are kept by digest, so each such
// program has its sections hashed and its code walked once.
struct compiledFacts {
  binary::binaryFacts bin;
  binary::codeFacts code;
  bool hidden = false;
};

// Below this a content costs little more to read again than to look up.
constexpr int64_t kSharedFactsFrom = 1 << 20;
// Copies of one program lie close together in a walk; few are kept.
constexpr size_t kKeptFacts = 32;

class sharedFacts {
 public:
  bool likely(int64_t size, uint64_t layout) {
    std::lock_guard lock(mu_);
    for (const auto& k : kept_)
      if (k.size == size && k.layout == layout) return true;
    return false;
  }
  std::shared_ptr<const compiledFacts> find(const inv::Digest& d, int64_t size) {
    std::lock_guard lock(mu_);
    for (const auto& k : kept_)
      if (k.size == size && k.digest == d) return k.facts;
    return nullptr;
  }
  void keep(const inv::Digest& d, int64_t size, std::optional<uint64_t> layout,
            std::shared_ptr<const compiledFacts> facts) {
    std::lock_guard lock(mu_);
    if (kept_.size() == kKeptFacts) kept_.pop_front();
    kept_.push_back({d, size, layout, std::move(facts)});
  }

 private:
  struct kept {
    inv::Digest digest;
    int64_t size;
    std::optional<uint64_t> layout;
    std::shared_ptr<const compiledFacts> facts;
  };
  std::mutex mu_;
  std::deque<kept> kept_;
};

sharedFacts& keptFacts() {
  static sharedFacts s;
  return s;
}

}  // namespace

bool likelyKept(int64_t size, uint64_t layout) { return keptFacts().likely(size, layout); }

void compiledFold(const platform::ReaderAt& content, int64_t size, inv::Entry& e,
                  std::optional<std::map<std::string, int64_t>>& calls, std::vector<std::string>* dropped,
                  bool hashed, const binary::FoldedRead* folded) {
  const bool share = hashed && size >= kSharedFactsFrom;
  std::shared_ptr<const compiledFacts> facts;
  if (share) facts = keptFacts().find(e.SHA256, size);
  if (!facts) {
    auto made = std::make_shared<compiledFacts>();
    if (folded) {
      made->bin = folded->Bin;
      if (folded->Code) made->code = *folded->Code;
    } else {
      try {
        made->bin = binary::ReadBinary(content, size);
      } catch (...) {
        // The readers keep their faults; one that still escapes seals the file.
        if (e.Sealed.empty())
          e.Sealed = platform::FaultSentence("a parser fault reading this file: %v", platform::CurrentFaultText());
        return;
      }
    }
    if (made->bin.compiled && !(folded && folded->Code)) made->code = binary::CodePowers(content, size);
    made->hidden = binary::HiddenCode(content);
    std::optional<uint64_t> layout;
    if (folded) layout = folded->Layout();
    if (share && made->bin.compiled) keptFacts().keep(e.SHA256, size, layout, made);
    facts = std::move(made);
  }
  const binary::binaryFacts& bin = facts->bin;
  if (bin.compiled) {
    e.Sections = bin.sections;
    if (bin.stoppedPartWay && e.Sealed.empty()) e.Sealed = formats::kStoppedPartWay;
    if (!bin.powers.empty()) e.Caps = detect::mergeCaps(e.Caps, bin.powers);
    std::set<std::string> evidence(bin.powers.begin(), bin.powers.end());
    const binary::codeFacts& code = facts->code;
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
    // A count stands for calls of a power the file holds: the calls of
    // weak imports, of a library's own functions through its PLT, or of
    // names no import list gives would otherwise count a power the report
    // says the file does not have.
    if (calls) {
      std::erase_if(*calls, [&e](const auto& c) { return std::find(e.Caps.begin(), e.Caps.end(), c.first) == e.Caps.end(); });
    }
  }
  if (facts->hidden) e.Caps = detect::mergeCaps(e.Caps, {"code-hidden"});
}

}  // namespace walk
