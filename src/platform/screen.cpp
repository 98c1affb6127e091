#include "platform/screen.h"

#include <hs/hs.h>
#include <re2/filtered_re2.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cursor.h"
#include "platform/digest.h"
#include "platform/re2options.h"

namespace platform {

namespace {

// Distinct patterns kept for the screen. The program has about a hundred;
// the bound only keeps patterns made from data from growing the list
// without end.
constexpr size_t kMaxSlots = 2048;

struct registry {
  std::mutex mu;
  std::unordered_map<std::string, int> slots;
  std::vector<std::string> patterns;  // by slot
  std::vector<std::vector<std::string>> needs;  // by slot; empty: read from the pattern
  // Set once under mu; read without it, so the patterns compiled later (some
  // are made per call) do not take the lock.
  std::atomic<bool> built{false};
};

registry& reg() {
  static registry r;
  return r;
}

// The compiled screen. RE2's own prefilter (FilteredRE2) gives, for every
// pattern, the literal pieces ("atoms") a text must hold for the pattern to
// match; Hyperscan finds all atoms in one pass; the prefilter then names
// the patterns that may match. A pattern with no atom always may.
struct database {
  std::unique_ptr<re2::FilteredRE2> filter;
  std::vector<int> slotOf;    // by the filter's pattern id
  std::vector<bool> covered;  // by slot
  // Literal ids from filterAtoms on are a slot's given needs.
  size_t filterAtoms = 0;
  std::vector<int> needSlot;  // by literal id - filterAtoms
  std::vector<std::string> pieces;  // by literal id
  hs_database_t* atoms = nullptr;
  hs_scratch_t* prototype = nullptr;
};

std::atomic<const database*> screenDb{nullptr};

constexpr std::string_view kMadeMagic = "kelt screen database 1\n";

// Bytes offered by UseScreenDatabase, read when the screen is built.
struct offer {
  std::string_view made;
  bool taken = false;
};

offer& offered() {
  static offer o;
  return o;
}

// The Hyperscan database in made, when made holds exactly these pieces and
// this processor can run it; null otherwise.
hs_database_t* madeFor(std::string_view made, const std::vector<std::string>& pieces) {
  // Hyperscan checks a database's header, not its bytecode: the sum over
  // all that follows the magic tells bytes that were bent on the way.
  const std::optional<std::string_view> body = SummedBody(made, kMadeMagic);
  if (!body) return nullptr;
  std::string_view bytes;
  try {
    Cursor c(*body);
    if (c.U32LE() != pieces.size()) return nullptr;
    for (const std::string& p : pieces)
      if (c.Bytes(c.U32LE()) != p) return nullptr;
    bytes = c.Bytes(c.U64LE());
    if (!c.empty()) return nullptr;
  } catch (const ParserFault&) {
    return nullptr;
  }
  hs_database_t* d = nullptr;
  if (hs_deserialize_database(bytes.data(), bytes.size(), &d) != HS_SUCCESS) return nullptr;
  return d;
}

// Atoms shorter than this would be in nearly every text; a pattern whose
// every atom is shorter is not screened.
constexpr int kMinAtom = 3;

// One scratch space per thread, cloned from the database's own.
hs_scratch_t* threadScratch(const database& d) {
  struct holder {
    hs_scratch_t* s = nullptr;
    ~holder() {
      if (s) hs_free_scratch(s);
    }
  };
  thread_local holder h;
  if (!h.s && hs_clone_scratch(d.prototype, &h.s) != HS_SUCCESS) h.s = nullptr;
  return h.s;
}

int onAtom(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
  static_cast<std::vector<int>*>(ctx)->push_back(static_cast<int>(id));
  return 0;
}

thread_local ScreenScope::state* current = nullptr;

}  // namespace

struct ScreenScope::state {
  std::string_view text;
  std::optional<std::span<const uint32_t>> given;  // pieces found by another pass
  bool scanned = false;
  bool failed = false;
  std::vector<bool> may;  // by slot
};

size_t BuildScreen() {
  registry& r = reg();
  std::lock_guard lock(r.mu);
  if (r.built.load()) return 0;
  r.built.store(true, std::memory_order_release);
  if (r.patterns.empty() || hs_valid_platform() != HS_SUCCESS) return 0;
  auto d = std::make_unique<database>();
  d->filter = std::make_unique<re2::FilteredRE2>(kMinAtom);
  d->covered.assign(r.patterns.size(), false);
  for (size_t slot = 0; slot < r.patterns.size(); ++slot) {
    if (!r.needs[slot].empty()) continue;
    int id = -1;
    if (d->filter->Add(r.patterns[slot], RegexOptions(Regex::Mode::kLatin1), &id) != RE2::NoError) continue;
    if (static_cast<size_t>(id) >= d->slotOf.size()) d->slotOf.resize(static_cast<size_t>(id) + 1, -1);
    d->slotOf[static_cast<size_t>(id)] = static_cast<int>(slot);
  }
  std::vector<std::string> atoms;
  if (!d->slotOf.empty()) d->filter->Compile(&atoms);
  d->filterAtoms = atoms.size();
  for (size_t slot = 0; slot < r.patterns.size(); ++slot)
    for (const std::string& need : r.needs[slot]) {
      atoms.push_back(need);
      d->needSlot.push_back(static_cast<int>(slot));
    }
  if (atoms.empty()) return 0;
  std::vector<const char*> texts;
  std::vector<size_t> lens;
  std::vector<unsigned> ids, flags;
  for (size_t i = 0; i < atoms.size(); ++i) {
    texts.push_back(atoms[i].data());
    lens.push_back(atoms[i].size());
    ids.push_back(static_cast<unsigned>(i));
    // The prefilter's atoms are lower-case and meant for a lower-cased
    // text: matching them without regard to ASCII case is the same.
    flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
  }
  // The pieces come out of the prefilter in the same order for the same
  // patterns, so a database made from this build's start-up serves as it
  // is; compiling it is most of what building the screen costs.
  d->atoms = madeFor(offered().made, atoms);
  offered().taken = d->atoms != nullptr;
  hs_compile_error_t* err = nullptr;
  if (!d->atoms &&
      hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lens.data(), static_cast<unsigned>(texts.size()),
                           HS_MODE_BLOCK, nullptr, &d->atoms, &err) != HS_SUCCESS) {
    hs_free_compile_error(err);
    return 0;
  }
  if (hs_alloc_scratch(d->atoms, &d->prototype) != HS_SUCCESS) {
    hs_free_database(d->atoms);
    offered().taken = false;
    return 0;
  }
  d->pieces = std::move(atoms);
  for (int slot : d->slotOf)
    if (slot >= 0) d->covered[static_cast<size_t>(slot)] = true;
  for (int slot : d->needSlot) d->covered[static_cast<size_t>(slot)] = true;
  const size_t n = static_cast<size_t>(std::count(d->covered.begin(), d->covered.end(), true));
  screenDb.store(d.release(), std::memory_order_release);
  return n;
}

void UseScreenDatabase(std::string_view made) {
  registry& r = reg();
  std::lock_guard lock(r.mu);
  if (!r.built.load()) offered().made = made;
}

bool ScreenFromDatabase() {
  std::lock_guard lock(reg().mu);
  return offered().taken;
}

std::string ScreenDatabase() {
  const database* d = screenDb.load(std::memory_order_acquire);
  if (!d) return {};
  char* bytes = nullptr;
  size_t len = 0;
  if (hs_serialize_database(d->atoms, &bytes, &len) != HS_SUCCESS) return {};
  std::string body;
  AppendLE(body, d->pieces.size(), 4);
  for (const std::string& p : d->pieces) {
    AppendLE(body, p.size(), 4);
    body += p;
  }
  AppendLE(body, len, 8);
  body.append(bytes, len);
  free(bytes);
  return SummedBytes(kMadeMagic, body);
}

ScreenScope::ScreenScope(std::string_view text) : st_(std::make_unique<state>()), outer_(current) {
  st_->text = text;
  current = st_.get();
}

ScreenScope::ScreenScope(std::string_view text, std::span<const uint32_t> found) : ScreenScope(text) {
  st_->given = found;
}

ScreenScope::~ScreenScope() { current = outer_; }

namespace screen {

int SlotFor(std::string_view pattern, std::span<const std::string_view> needs) {
  registry& r = reg();
  if (r.built.load(std::memory_order_acquire)) return -1;
  std::lock_guard lock(r.mu);
  if (r.built) return -1;
  std::string key(pattern);
  auto given = [&](int slot) {
    // Needs belong to the pattern text, so whichever compile names them
    // names them for every use of that text.
    // An empty piece is in every text: such needs say nothing.
    const bool some = !needs.empty() && std::none_of(needs.begin(), needs.end(), [](auto n) { return n.empty(); });
    if (some && r.needs[static_cast<size_t>(slot)].empty())
      r.needs[static_cast<size_t>(slot)].assign(needs.begin(), needs.end());
    return slot;
  };
  if (auto it = r.slots.find(key); it != r.slots.end()) return given(it->second);
  if (r.patterns.size() >= kMaxSlots) return -1;
  const int slot = static_cast<int>(r.patterns.size());
  r.patterns.push_back(key);
  r.needs.emplace_back();
  given(slot);
  r.slots.emplace(std::move(key), slot);
  return slot;
}

bool MayMatch(int slot, std::string_view text) {
  ScreenScope::state* s = current;
  if (slot < 0 || !s || s->failed || text.data() != s->text.data() || text.size() != s->text.size()) return true;
  const database* d = screenDb.load(std::memory_order_acquire);
  if (!d || static_cast<size_t>(slot) >= d->covered.size() || !d->covered[static_cast<size_t>(slot)]) return true;
  if (!s->scanned) {
    s->scanned = true;
    std::vector<int> found;
    if (s->given) {
      for (uint32_t id : *s->given) {
        if (id >= d->pieces.size()) {
          s->failed = true;
          return true;
        }
        found.push_back(static_cast<int>(id));
      }
    } else {
      hs_scratch_t* scratch = threadScratch(*d);
      if (!scratch || s->text.size() > 0xffffffffu ||
          hs_scan(d->atoms, s->text.data(), static_cast<unsigned>(s->text.size()), 0, scratch, onAtom, &found) !=
              HS_SUCCESS) {
        s->failed = true;
        return true;
      }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    s->may.assign(d->covered.size(), false);
    const auto given = std::lower_bound(found.begin(), found.end(), static_cast<int>(d->filterAtoms));
    for (auto it = given; it != found.end(); ++it)
      s->may[static_cast<size_t>(d->needSlot[static_cast<size_t>(*it) - d->filterAtoms])] = true;
    found.erase(given, found.end());
    std::vector<int> potential;
    if (!d->slotOf.empty()) d->filter->AllPotentials(found, &potential);
    for (int id : potential)
      if (static_cast<size_t>(id) < d->slotOf.size() && d->slotOf[static_cast<size_t>(id)] >= 0)
        s->may[static_cast<size_t>(d->slotOf[static_cast<size_t>(id)])] = true;
  }
  return s->may[static_cast<size_t>(slot)];
}

const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> none;
  const database* d = screenDb.load(std::memory_order_acquire);
  return d ? d->pieces : none;
}

}  // namespace screen

}  // namespace platform
