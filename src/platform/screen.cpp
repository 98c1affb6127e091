#include "platform/screen.h"

#include <hs/hs.h>
#include <re2/filtered_re2.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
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

// Atoms shorter than this would be in nearly every text; a pattern whose
// every atom is shorter is not screened.
constexpr int kMinAtom = 3;

// A pattern the screen takes part in, compiled once: its engine serves
// every Regex of the same text, and its prefilter (RE2's own, FilteredRE2)
// gives the literal pieces ("atoms") a text must hold for it to match.
// Each pattern has a prefilter of its own, made in the thread that
// compiled it before any other sees the engine (making one walks the
// engine's parsed pattern, which matching may also do later).
struct entry {
  std::unique_ptr<re2::FilteredRE2> filter;  // holds the engine as its pattern 0
  std::vector<std::string> atoms;            // the prefilter's, by its own id
  std::vector<std::string> needs;            // empty: the atoms screen the pattern
};

struct registry {
  std::mutex mu;
  std::unordered_map<std::string, int> slots;
  // By slot. An entry never moves or ends: the engines are lent to every
  // Regex of their text.
  std::vector<std::unique_ptr<entry>> entries;
  // Engines compiled for the screen that could not take part after all.
  std::vector<std::unique_ptr<entry>> unscreened;
  // Set once under mu; read without it, so the patterns compiled later (some
  // are made per call) do not take the lock.
  std::atomic<bool> built{false};
};

registry& reg() {
  // Never destroyed: Regex objects of static duration use its engines to
  // the end.
  static registry* r = new registry;
  return *r;
}

// The compiled screen: Hyperscan finds every slot's pieces in one pass,
// and each slot's prefilter then says whether its pattern may match given
// the atoms found. A pattern with no atom always may.
struct database {
  struct slotPieces {
    // (piece id, the prefilter's atom id), by piece id; for given needs
    // the atom id is unused.
    std::vector<std::pair<uint32_t, int>> pieces;
    const re2::FilteredRE2* filter = nullptr;  // null: any piece found may match
  };
  std::vector<slotPieces> slots;
  std::vector<bool> covered;  // by slot: whether it has pieces to look for
  std::vector<std::string> pieces;  // by id, each text once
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
  static_cast<std::vector<uint32_t>*>(ctx)->push_back(id);
  return 0;
}

thread_local ScreenScope::state* current = nullptr;

}  // namespace

struct ScreenScope::state {
  std::string_view text;
  std::optional<std::span<const uint32_t>> given;  // pieces found by another pass
  bool scanned = false;
  bool failed = false;
  std::vector<bool> seen;    // by piece id
  std::vector<int8_t> may;   // by slot: -1 not asked yet, else 0 or 1
  std::vector<int> atoms, potential;  // room for one slot's prefilter
};

size_t BuildScreen() {
  registry& r = reg();
  std::lock_guard lock(r.mu);
  if (r.built.load()) return 0;
  r.built.store(true, std::memory_order_release);
  if (r.entries.empty() || hs_valid_platform() != HS_SUCCESS) return 0;
  auto d = std::make_unique<database>();
  d->covered.assign(r.entries.size(), false);
  d->slots.resize(r.entries.size());
  std::unordered_map<std::string_view, uint32_t> ids;
  auto pieceId = [&](const std::string& text) {
    auto [it, added] = ids.emplace(text, static_cast<uint32_t>(d->pieces.size()));
    if (added) d->pieces.push_back(text);
    return it->second;
  };
  // Pieces are numbered in slot order, so the same patterns give the same
  // pieces in the same order in every process of a build.
  for (size_t slot = 0; slot < r.entries.size(); ++slot) {
    const entry& e = *r.entries[slot];
    database::slotPieces& sp = d->slots[slot];
    if (!e.needs.empty()) {
      for (const std::string& need : e.needs) sp.pieces.emplace_back(pieceId(need), 0);
    } else {
      for (size_t a = 0; a < e.atoms.size(); ++a) sp.pieces.emplace_back(pieceId(e.atoms[a]), static_cast<int>(a));
      sp.filter = e.filter.get();
    }
    std::sort(sp.pieces.begin(), sp.pieces.end());
    d->covered[slot] = !sp.pieces.empty();
  }
  if (d->pieces.empty()) return 0;
  std::vector<const char*> texts;
  std::vector<size_t> lens;
  std::vector<unsigned> pieceIds, flags;
  for (size_t i = 0; i < d->pieces.size(); ++i) {
    texts.push_back(d->pieces[i].data());
    lens.push_back(d->pieces[i].size());
    pieceIds.push_back(static_cast<unsigned>(i));
    // The prefilter's atoms are lower-case and meant for a lower-cased
    // text: matching them without regard to ASCII case is the same.
    flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
  }
  // A database made from this build's start-up holds the same pieces and
  // serves as it is; compiling it is most of what building the screen
  // costs.
  d->atoms = madeFor(offered().made, d->pieces);
  offered().taken = d->atoms != nullptr;
  hs_compile_error_t* err = nullptr;
  if (!d->atoms &&
      hs_compile_lit_multi(texts.data(), flags.data(), pieceIds.data(), lens.data(),
                           static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &d->atoms,
                           &err) != HS_SUCCESS) {
    hs_free_compile_error(err);
    return 0;
  }
  if (hs_alloc_scratch(d->atoms, &d->prototype) != HS_SUCCESS) {
    hs_free_database(d->atoms);
    offered().taken = false;
    return 0;
  }
  screenDb.store(d.release(), std::memory_order_release);
  // Every slot takes part, those without a piece to look for as patterns
  // that always may match.
  return r.entries.size();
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

Slot Compile(std::string_view pattern, std::span<const std::string_view> needs) {
  registry& r = reg();
  if (r.built.load(std::memory_order_acquire)) return {};
  // Needs belong to the pattern text, so whichever compile names them
  // names them for every use of that text. An empty piece is in every
  // text: such needs say nothing.
  const bool some = !needs.empty() && std::none_of(needs.begin(), needs.end(), [](auto n) { return n.empty(); });
  auto given = [&](int slot) {
    entry& e = *r.entries[static_cast<size_t>(slot)];
    if (some && e.needs.empty()) e.needs.assign(needs.begin(), needs.end());
    return Slot{slot, &e.filter->GetRE2(0)};
  };
  std::string key(pattern);
  {
    std::lock_guard lock(r.mu);
    if (r.built) return {};
    if (auto it = r.slots.find(key); it != r.slots.end()) return given(it->second);
    if (r.entries.size() >= kMaxSlots) return {};
  }
  // Compiled outside the lock, so that threads compiling their own tables
  // do not wait for each other.
  auto e = std::make_unique<entry>();
  e->filter = std::make_unique<re2::FilteredRE2>(kMinAtom);
  int id = -1;
  if (e->filter->Add(pattern, RegexOptions(Regex::Mode::kLatin1), &id) != RE2::NoError) return {};
  // A pattern given its needs is screened by them alone.
  if (!some) e->filter->Compile(&e->atoms);
  std::lock_guard lock(r.mu);
  if (auto it = r.slots.find(key); it != r.slots.end() && !r.built) return given(it->second);
  if (r.built || r.entries.size() >= kMaxSlots) {
    // Too late to be screened (or no room left): the engine still serves.
    r.unscreened.push_back(std::move(e));
    return Slot{-1, &r.unscreened.back()->filter->GetRE2(0)};
  }
  const int slot = static_cast<int>(r.entries.size());
  r.entries.push_back(std::move(e));
  r.slots.emplace(std::move(key), slot);
  return given(slot);
}

int SlotFor(std::string_view pattern, std::span<const std::string_view> needs) { return Compile(pattern, needs).slot; }

bool MayMatch(int slot, std::string_view text) {
  ScreenScope::state* s = current;
  if (slot < 0 || !s || s->failed || text.data() != s->text.data() || text.size() != s->text.size()) return true;
  const database* d = screenDb.load(std::memory_order_acquire);
  if (!d || static_cast<size_t>(slot) >= d->covered.size() || !d->covered[static_cast<size_t>(slot)]) return true;
  if (!s->scanned) {
    s->scanned = true;
    s->seen.assign(d->pieces.size(), false);
    if (s->given) {
      for (uint32_t id : *s->given) {
        if (id >= d->pieces.size()) {
          s->failed = true;
          return true;
        }
        s->seen[id] = true;
      }
    } else {
      std::vector<uint32_t> found;
      hs_scratch_t* scratch = threadScratch(*d);
      if (!scratch || s->text.size() > 0xffffffffu ||
          hs_scan(d->atoms, s->text.data(), static_cast<unsigned>(s->text.size()), 0, scratch, onAtom, &found) !=
              HS_SUCCESS) {
        s->failed = true;
        return true;
      }
      for (uint32_t id : found) s->seen[id] = true;
    }
    s->may.assign(d->covered.size(), -1);
  }
  int8_t& may = s->may[static_cast<size_t>(slot)];
  if (may < 0) {
    const database::slotPieces& sp = d->slots[static_cast<size_t>(slot)];
    s->atoms.clear();
    for (const auto& [piece, atom] : sp.pieces)
      if (s->seen[piece]) s->atoms.push_back(atom);
    if (s->atoms.empty()) {
      // Without one of its atoms, no pattern with atoms can match.
      may = 0;
    } else if (!sp.filter) {
      may = 1;
    } else {
      s->potential.clear();
      sp.filter->AllPotentials(s->atoms, &s->potential);
      may = s->potential.empty() ? 0 : 1;
    }
  }
  return may != 0;
}

const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> none;
  const database* d = screenDb.load(std::memory_order_acquire);
  return d ? d->pieces : none;
}

}  // namespace screen

}  // namespace platform
