#include "platform/screen.h"

#include <hs/hs.h>
#include <re2/filtered_re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cursor.h"
#include "platform/digest.h"
#include "platform/re2options.h"

namespace platform {

namespace screen {
// How a pattern's atoms decide whether it may match: any one of them found
// is enough, all of them are needed, or only its prefilter can tell.
enum class rule : uint8_t { kUnknown, kAny, kAll, kPrefilter };

// A pattern the screen takes part in, compiled once: its engine serves
// every Regex of the same text, and its prefilter (RE2's own, FilteredRE2)
// gives the literal pieces ("atoms") a text must hold for it to match.
// Each pattern has a prefilter of its own, made in the thread that
// compiled it before any other sees the engine (making one walks the
// engine's parsed pattern, which matching may also do later).
struct Entry {
  std::string pattern;
  std::unique_ptr<re2::FilteredRE2> filter;  // holds the engine as its pattern 0
  std::vector<std::string> atoms;            // the prefilter's, by its own id
  std::vector<std::string> needs;            // empty: the atoms screen the pattern
  rule how = rule::kUnknown;
  int groups = 0;
  // A pattern carried from the build (UseScreenDatabase) is compiled when
  // first needed: its atoms, rule and groups come with it.
  bool carried = false;
  std::once_flag once;
  bool atomsDiffer = false;  // the compiled prefilter's atoms are not the carried ones
  // For a carried pattern its prefilter's answer, when the build could
  // write it down: the smallest sets of atom ids that pass it, the atoms
  // taken as found (kCommonWords) counted in and, unless they pass alone,
  // left out of the sets (it passes exactly when the atoms found hold one
  // of them). The screen then answers without compiling the pattern, which
  // for a pattern only ever screened (or screened out everywhere) is never
  // needed at all.
  bool minimal = false;
  // Where there are too many to write down (minimal unset): passing holds
  // some, and every one of at most upTo atoms. A text in which that many
  // atoms or fewer are found is then answered from them; in any other, a
  // set held still passes, and only where none is the prefilter is asked.
  uint32_t upTo = 0;
  std::vector<std::vector<uint32_t>> passing;
  std::vector<std::vector<uint32_t>> setsOf;  // by atom id: the passing sets that hold it
};
}  // namespace screen

namespace {

using entry = screen::Entry;
using screen::rule;

// Distinct patterns kept for the screen. The program has about a hundred;
// the bound only keeps patterns made from data from growing the list
// without end.
constexpr size_t kMaxSlots = 2048;

// Atoms shorter than this would be in most texts ("for", "int", "get",
// "pen"), and short caseless pieces are what slows the pass that looks for
// them most: a pattern whose every atom is shorter is not screened, unless
// it is given longer pieces it needs (platform::Shortcut).
constexpr int kMinAtom = 4;

// Words in many texts, sources and documents alike (each in a fifth of
// them or more, most many times over): the screen does not look for them,
// as each costs the pass that looks for the pieces at every place it
// stands and seldom rules a pattern out. They are taken as found: a
// pattern for which any one of its pieces is enough may match in every
// text, one that needs all its atoms needs the others, and a prefilter is
// asked with them among the atoms found.
constexpr std::string_view kCommonWords[] = {"copy", "http", "public", "const", "define", "from", "text",
                                             "function", "call", "read", "content", "system", "body", "\"http"};

bool commonWord(std::string_view piece) {
  return std::find(std::begin(kCommonWords), std::end(kCommonWords), piece) != std::end(kCommonWords);
}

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
  // Set once under mu, before the screen is built, when the carried
  // patterns were registered.
  bool carried = false;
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
    // The prefilter's atoms not looked for (kCommonWords), taken as found.
    std::vector<int> always;
    entry* e = nullptr;
    rule how = rule::kAny;  // kPrefilter asks e's prefilter
  };
  std::vector<slotPieces> slots;
  std::vector<bool> covered;  // by slot: whether it has pieces to look for
  std::vector<std::string> pieces;  // by id, each text once
  hs_database_t* atoms = nullptr;
  hs_scratch_t* prototype = nullptr;
};

std::atomic<const database*> screenDb{nullptr};

constexpr std::string_view kMadeMagic = "kelt screen database 4\n";

// Bounds on writing a prefilter's answer down as its smallest passing sets
// (their number can grow as a product of its alternations): past them the
// carried pattern is compiled for its prefilter, as before, except where
// the sets of a few atoms tell.
constexpr size_t kMaxPassing = 512;
constexpr size_t kMaxPassingAsks = size_t{1} << 16;
// Bounds on finding every passing set of a few atoms, by asking the
// prefilter of each such set in turn: a pattern with a hundred and forty
// atoms takes about half a million asks for those of three, and a text
// seldom holds more of one pattern's atoms than that where none of its
// sets passes.
constexpr size_t kMaxFewAsks = size_t{1} << 19;
constexpr uint32_t kMaxFew = 3;

// Written for a pattern whose answer is not written down; as upTo, for one
// whose every passing set is.
constexpr uint32_t kNoPassing = 0xffffffffu;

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
    // The patterns follow (see carriedPatterns).
  } catch (const ParserFault&) {
    return nullptr;
  }
  hs_database_t* d = nullptr;
  if (hs_deserialize_database(bytes.data(), bytes.size(), &d) != HS_SUCCESS) return nullptr;
  return d;
}

// A pattern as the build carried it.
struct carriedPattern {
  std::string_view pattern;
  rule how = rule::kUnknown;
  uint32_t groups = 0;
  std::vector<std::string_view> atoms, needs;
  bool minimal = false;
  uint32_t upTo = 0;
  std::vector<std::vector<uint32_t>> passing;
};

std::vector<std::string_view> readTexts(Cursor& c) {
  std::vector<std::string_view> out(c.U32LE());
  for (std::string_view& t : out) t = c.Bytes(c.U32LE());
  return out;
}

// The patterns made carries, by slot; nothing when made is not whole.
std::optional<std::vector<carriedPattern>> carriedPatterns(std::string_view made) {
  const std::optional<std::string_view> body = SummedBody(made, kMadeMagic);
  if (!body) return std::nullopt;
  std::vector<carriedPattern> out;
  try {
    Cursor c(*body);
    readTexts(c);
    c.Bytes(c.U64LE());
    const uint32_t n = c.U32LE();
    if (n > kMaxSlots) return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
      carriedPattern p;
      p.pattern = c.Bytes(c.U32LE());
      const uint8_t how = c.U8();
      if (how < static_cast<uint8_t>(rule::kAny) || how > static_cast<uint8_t>(rule::kPrefilter))
        return std::nullopt;
      p.how = static_cast<rule>(how);
      p.groups = c.U32LE();
      p.atoms = readTexts(c);
      p.needs = readTexts(c);
      const uint32_t sets = c.U32LE();
      if (sets != kNoPassing) {
        if (sets > kMaxPassing) return std::nullopt;
        for (uint32_t k = 0; k < sets; ++k) {
          const uint32_t size = c.U32LE();
          if (size == 0 || size > p.atoms.size()) return std::nullopt;
          std::vector<uint32_t>& set = p.passing.emplace_back(size);
          for (uint32_t& a : set) {
            a = c.U32LE();
            if (a >= p.atoms.size()) return std::nullopt;
          }
        }
        const uint32_t upTo = c.U32LE();
        p.minimal = upTo == kNoPassing;
        if (!p.minimal) {
          if (upTo == 0 || upTo > kMaxFew) return std::nullopt;
          p.upTo = upTo;
        }
      }
      out.push_back(std::move(p));
    }
    if (!c.empty()) return std::nullopt;
  } catch (const ParserFault&) {
    return std::nullopt;
  }
  return out;
}

// Compiles e's engine and prefilter, once; for an entry compiled at
// registration it is already done.
void compileEntry(entry& e) {
  std::call_once(e.once, [&e] {
    auto f = std::make_unique<re2::FilteredRE2>(kMinAtom);
    int id = -1;
    re2::RE2::ErrorCode code = f->Add(e.pattern, RegexOptions(Regex::Mode::kLatin1), &id);
    if (code == re2::RE2::NoError && e.needs.empty() && e.how == rule::kPrefilter) {
      // The prefilter is asked by atom ids: they must be the ones the
      // screen was built with.
      std::vector<std::string> atoms;
      f->Compile(&atoms);
      e.atomsDiffer = atoms != e.atoms;
    }
    if (code == re2::RE2::NoError && f->GetRE2(0).NumberOfCapturingGroups() != e.groups) code = re2::RE2::ErrorInternal;
    if (code != re2::RE2::NoError) {
      std::fprintf(stderr, "kelt: bad built-in pattern %s: %s\n", e.pattern.c_str(),
                   f->GetRE2(0).error().c_str());
      std::abort();
    }
    e.filter = std::move(f);
  });
}

// How e's atoms decide, read from its prefilter by asking it of each atom
// alone and of all atoms but one: a rule other than kPrefilter is taken
// only when it gives the prefilter's answer for every set of atoms.
rule ruleOf(const entry& e) {
  if (!e.needs.empty() || e.atoms.empty()) return rule::kAny;
  std::vector<int> atoms, potential;
  auto passes = [&] {
    potential.clear();
    e.filter->AllPotentials(atoms, &potential);
    return !potential.empty();
  };
  const int n = static_cast<int>(e.atoms.size());
  // The prefilter's answer only grows with the atoms found: when each
  // atom alone passes, any one found does.
  bool any = true;
  for (int a = 0; a < n && any; ++a) {
    atoms = {a};
    any = passes();
  }
  if (any) return rule::kAny;
  // When all pass and every set missing one atom fails, every set short
  // of all fails.
  atoms.clear();
  for (int a = 0; a < n; ++a) atoms.push_back(a);
  if (!passes()) return rule::kPrefilter;
  for (int skip = 0; skip < n; ++skip) {
    atoms.clear();
    for (int a = 0; a < n; ++a)
      if (a != skip) atoms.push_back(a);
    if (passes()) return rule::kPrefilter;
  }
  return rule::kAll;
}

// A prefilter's answer as its smallest passing sets: all of them (upTo
// kNoPassing), or those found and every one of at most upTo atoms.
struct passingAnswer {
  std::vector<std::vector<uint32_t>> sets;
  uint32_t upTo = kNoPassing;
};

// The smallest sets of e's atoms that pass its prefilter with the atoms
// taken as found (kCommonWords), which the sets leave out unless those
// pass alone, found by asking it; nothing when the bounds are passed
// before even the sets of one atom are all found. The prefilter's
// answer only grows with the atoms found, so a set shrunk one atom at a
// time while it passes is one of the smallest, and any other misses one of
// its atoms: the search goes on with each of those left out in turn. Past
// its bounds, the sets of one atom, then of two, and so on, are each asked
// in turn, but for those that hold a smaller one.
std::optional<passingAnswer> passingSets(const entry& e) {
  const size_t n = e.atoms.size();
  std::vector<bool> taken(n);
  std::vector<uint32_t> free;  // the atoms looked for
  for (size_t a = 0; a < n; ++a) {
    taken[a] = commonWord(e.atoms[a]);
    if (!taken[a]) free.push_back(static_cast<uint32_t>(a));
  }
  std::vector<int> atoms, potential;
  size_t asks = 0;
  auto passes = [&](const std::vector<bool>& in) {
    ++asks;
    atoms.clear();
    for (size_t a = 0; a < n; ++a)
      if (in[a] || taken[a]) atoms.push_back(static_cast<int>(a));
    potential.clear();
    e.filter->AllPotentials(atoms, &potential);
    return !potential.empty();
  };
  std::set<std::vector<bool>> seen;
  std::set<std::vector<uint32_t>> found;
  std::vector<std::vector<bool>> todo = {std::vector<bool>(n, false)};  // atoms left out
  bool whole = true;
  while (!todo.empty()) {
    if (asks > kMaxPassingAsks || found.size() > kMaxPassing) {
      whole = false;
      break;
    }
    const std::vector<bool> out = std::move(todo.back());
    todo.pop_back();
    if (!seen.insert(out).second) continue;
    std::vector<bool> in(n);
    for (uint32_t a : free) in[a] = !out[a];
    if (!passes(in)) continue;
    for (uint32_t a : free) {
      if (!in[a]) continue;
      in[a] = false;
      if (!passes(in)) in[a] = true;
    }
    std::vector<uint32_t> set;
    for (uint32_t a : free)
      if (in[a]) set.push_back(a);
    for (uint32_t a : set) {
      std::vector<bool> more = out;
      more[a] = true;
      todo.push_back(std::move(more));
    }
    found.insert(std::move(set));
  }
  passingAnswer got;
  if (found.contains({})) {
    // The atoms taken as found pass alone, in every text: one smallest set
    // of them is the whole answer.
    std::vector<bool> in(n);
    for (size_t a = 0; a < n; ++a) {
      if (!taken[a]) continue;
      taken[a] = false;
      if (!passes(in)) taken[a] = true;
    }
    std::vector<uint32_t> set;
    for (size_t a = 0; a < n; ++a)
      if (taken[a]) set.push_back(static_cast<uint32_t>(a));
    // The screen counts the atoms of each set as it finds them.
    if (set.empty()) return std::nullopt;
    got.sets.push_back(std::move(set));
    return got;
  }
  if (whole && found.size() <= kMaxPassing) {
    got.sets.assign(found.begin(), found.end());
    return got;
  }
  // Each set of k atoms that holds no smaller passing one passes only as
  // one of the smallest; the sets of fewer atoms are all known by then.
  // A set of a few atoms is known by one number, its atoms' ids packed.
  constexpr unsigned kIdBits = 21;
  if (n >= (size_t{1} << kIdBits)) return std::nullopt;
  auto key = [](const std::vector<uint32_t>& set) {
    uint64_t k = 0;
    for (uint32_t a : set) k = (k << kIdBits) | (a + 1);
    return k;
  };
  std::vector<int> takenAtoms;
  for (size_t a = 0; a < n; ++a)
    if (taken[a]) takenAtoms.push_back(static_cast<int>(a));
  auto passesFew = [&](const std::vector<uint32_t>& set) {
    ++asks;
    atoms = takenAtoms;
    atoms.insert(atoms.end(), set.begin(), set.end());
    std::sort(atoms.begin(), atoms.end());
    potential.clear();
    e.filter->AllPotentials(atoms, &potential);
    return !potential.empty();
  };
  std::unordered_set<uint64_t> passing;
  std::vector<std::vector<uint32_t>> sets;
  asks = 0;
  got.upTo = 0;
  std::vector<uint32_t> set, part;
  for (uint32_t k = 1; k <= kMaxFew && k <= free.size(); ++k) {
    std::vector<size_t> pick(k);  // indexes into free, rising
    for (size_t i = 0; i < k; ++i) pick[i] = i;
    for (bool done = false; !done;) {
      set.resize(k);
      for (size_t i = 0; i < k; ++i) set[i] = free[pick[i]];
      bool holdsOne = false;
      for (uint32_t m = 1; m + 1 < (1u << k) && !holdsOne; ++m) {
        part.clear();
        for (size_t i = 0; i < k; ++i)
          if (m & (1u << i)) part.push_back(set[i]);
        holdsOne = passing.contains(key(part));
      }
      if (!holdsOne) {
        if (asks >= kMaxFewAsks) return got.upTo == 0 ? std::nullopt : std::optional(got);
        if (passesFew(set)) {
          if (sets.size() >= kMaxPassing) return got.upTo == 0 ? std::nullopt : std::optional(got);
          passing.insert(key(set));
          sets.push_back(set);
        }
      }
      // The next k indexes, in order.
      size_t i = k;
      while (i > 0 && pick[i - 1] == free.size() - k + (i - 1)) --i;
      if (i == 0) {
        done = true;
      } else {
        ++pick[i - 1];
        for (size_t j = i; j < k; ++j) pick[j] = pick[j - 1] + 1;
      }
    }
    got.upTo = k;
    got.sets = sets;
  }
  return got.upTo == 0 ? std::nullopt : std::optional(got);
}

void appendTexts(std::string& out, const auto& texts) {
  AppendLE(out, texts.size(), 4);
  for (const auto& t : texts) {
    AppendLE(out, t.size(), 4);
    out += t;
  }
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
  std::vector<uint32_t> held;        // by passing set, for one slot: its atoms found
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
    bool everywhere = false;  // a piece one of which it needs is taken as found
    if (!e.needs.empty()) {
      for (const std::string& need : e.needs) {
        if (commonWord(need)) everywhere = true;
        else sp.pieces.emplace_back(pieceId(need), 0);
      }
    } else {
      for (size_t a = 0; a < e.atoms.size(); ++a) {
        if (commonWord(e.atoms[a])) sp.always.push_back(static_cast<int>(a));
        else sp.pieces.emplace_back(pieceId(e.atoms[a]), static_cast<int>(a));
      }
      sp.e = r.entries[slot].get();
      sp.how = e.how == rule::kUnknown ? rule::kPrefilter : e.how;
      if (sp.how == rule::kAny && !sp.always.empty()) everywhere = true;
    }
    std::sort(sp.pieces.begin(), sp.pieces.end());
    d->covered[slot] = !sp.pieces.empty() && !everywhere;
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
  if (r.built.load()) return;
  offered().made = made;
  // The build's patterns, registered now and compiled when first needed,
  // when those registered so far are the first of them.
  const std::optional<std::vector<carriedPattern>> pats = carriedPatterns(made);
  if (!pats || r.carried || r.entries.size() > pats->size()) return;
  auto same = [](const std::vector<std::string>& a, const std::vector<std::string_view>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  };
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const entry& e = *r.entries[i];
    if (e.pattern != (*pats)[i].pattern || !same(e.needs, (*pats)[i].needs)) return;
  }
  for (size_t i = r.entries.size(); i < pats->size(); ++i) {
    const carriedPattern& p = (*pats)[i];
    auto e = std::make_unique<entry>();
    e->pattern = p.pattern;
    e->atoms.assign(p.atoms.begin(), p.atoms.end());
    e->needs.assign(p.needs.begin(), p.needs.end());
    e->how = p.how;
    e->groups = static_cast<int>(p.groups);
    e->minimal = p.minimal;
    e->upTo = p.upTo;
    e->passing = p.passing;
    e->setsOf.resize(e->atoms.size());
    for (size_t k = 0; k < e->passing.size(); ++k)
      for (uint32_t a : e->passing[k]) e->setsOf[a].push_back(static_cast<uint32_t>(k));
    e->carried = true;
    if (!r.slots.emplace(e->pattern, static_cast<int>(i)).second) {
      // The same text twice: not a database this build made. Undo.
      for (size_t j = r.entries.size(); j-- > 0 && r.entries[j]->carried;) {
        r.slots.erase(r.entries[j]->pattern);
        r.entries.pop_back();
      }
      return;
    }
    r.entries.push_back(std::move(e));
  }
  r.carried = true;
}

bool ScreenCarried() {
  std::lock_guard lock(reg().mu);
  return reg().carried;
}

bool ScreenFromDatabase() {
  std::lock_guard lock(reg().mu);
  return offered().taken;
}

std::string ScreenDatabase() {
  const database* d = screenDb.load(std::memory_order_acquire);
  if (!d) return {};
  registry& r = reg();
  std::lock_guard lock(r.mu);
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
  AppendLE(body, r.entries.size(), 4);
  for (const auto& e : r.entries) {
    AppendLE(body, e->pattern.size(), 4);
    body += e->pattern;
    const rule how = e->carried ? e->how : ruleOf(*e);
    body += static_cast<char>(how);
    AppendLE(body, static_cast<uint64_t>(e->carried ? e->groups : e->filter->GetRE2(0).NumberOfCapturingGroups()), 4);
    appendTexts(body, e->atoms);
    appendTexts(body, e->needs);
    std::optional<passingAnswer> answer;
    if (e->carried && (e->minimal || e->upTo > 0)) {
      answer = passingAnswer{e->passing, e->minimal ? kNoPassing : e->upTo};
    } else if (!e->carried && how == rule::kPrefilter) {
      answer = passingSets(*e);
    }
    if (!answer) {
      AppendLE(body, kNoPassing, 4);
      continue;
    }
    AppendLE(body, answer->sets.size(), 4);
    for (const auto& set : answer->sets) {
      AppendLE(body, set.size(), 4);
      for (uint32_t a : set) AppendLE(body, a, 4);
    }
    AppendLE(body, answer->upTo, 4);
  }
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
  // r.carried is set before the screen is built and never changes after.
  if (r.built.load(std::memory_order_acquire) && !r.carried) return {};
  // Needs belong to the pattern text, so whichever compile names them
  // names them for every use of that text. An empty piece is in every
  // text: such needs say nothing.
  const bool some = !needs.empty() && std::none_of(needs.begin(), needs.end(), [](auto n) { return n.empty(); });
  auto given = [&](int slot) {
    entry& e = *r.entries[static_cast<size_t>(slot)];
    if (some && e.needs.empty()) e.needs.assign(needs.begin(), needs.end());
    return Slot{slot, &e.filter->GetRE2(0)};
  };
  // A carried pattern serves only where its needs are the ones carried;
  // elsewhere the caller compiles its own engine, unscreened.
  auto carried = [&](int slot) {
    entry& e = *r.entries[static_cast<size_t>(slot)];
    const bool same = some ? std::equal(e.needs.begin(), e.needs.end(), needs.begin(), needs.end()) : e.needs.empty();
    if (!same) return Slot{};
    return Slot{slot, nullptr, &e};
  };
  std::string key(pattern);
  {
    std::lock_guard lock(r.mu);
    if (auto it = r.slots.find(key); it != r.slots.end() && r.entries[static_cast<size_t>(it->second)]->carried)
      return carried(it->second);
    if (r.built) return {};
    if (auto it = r.slots.find(key); it != r.slots.end()) return given(it->second);
    if (r.entries.size() >= kMaxSlots) return {};
  }
  // Compiled outside the lock, so that threads compiling their own tables
  // do not wait for each other.
  auto e = std::make_unique<entry>();
  e->pattern = key;
  e->filter = std::make_unique<re2::FilteredRE2>(kMinAtom);
  int id = -1;
  if (e->filter->Add(pattern, RegexOptions(Regex::Mode::kLatin1), &id) != RE2::NoError) return {};
  std::call_once(e->once, [] {});
  // A pattern given its needs is screened by them alone.
  if (!some) e->filter->Compile(&e->atoms);
  std::lock_guard lock(r.mu);
  if (auto it = r.slots.find(key); it != r.slots.end() && r.entries[static_cast<size_t>(it->second)]->carried)
    return carried(it->second);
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
  // The prefilter's own answer for the atoms found, compiling the pattern
  // when it is not yet.
  auto askPrefilter = [s](const database::slotPieces& sp) -> int8_t {
    compileEntry(*sp.e);
    if (sp.e->atomsDiffer) return 1;
    s->atoms.insert(s->atoms.end(), sp.always.begin(), sp.always.end());
    s->potential.clear();
    sp.e->filter->AllPotentials(s->atoms, &s->potential);
    return s->potential.empty() ? 0 : 1;
  };
  if (may < 0) {
    const database::slotPieces& sp = d->slots[static_cast<size_t>(slot)];
    s->atoms.clear();
    for (const auto& [piece, atom] : sp.pieces)
      if (s->seen[piece]) s->atoms.push_back(atom);
    if (s->atoms.empty() && sp.always.empty()) {
      // Without one of its atoms, no pattern with atoms can match.
      may = 0;
    } else if (sp.how == rule::kAny) {
      may = 1;
    } else if (sp.how == rule::kAll) {
      may = s->atoms.size() == sp.pieces.size() ? 1 : 0;
    } else if (const entry& e = *sp.e; e.minimal || e.upTo > 0) {
      // Set before the screen was built and never changed after. A set
      // passes once each of its atoms has been counted for it (each atom
      // found is counted once: the found pieces are distinct).
      s->held.assign(e.passing.size(), 0);
      may = 0;
      auto count = [&](int atom) {
        for (uint32_t k : e.setsOf[static_cast<size_t>(atom)])
          if (++s->held[k] == e.passing[k].size()) may = 1;
      };
      for (int a : s->atoms) count(a);
      for (int a : sp.always) count(a);
      // Where the sets written down are not all of them, a text with more
      // atoms than they cover and none of them held is for the prefilter.
      if (may == 0 && !e.minimal && s->atoms.size() > e.upTo) may = askPrefilter(sp);
    } else {
      may = askPrefilter(sp);
    }
  }
  return may != 0;
}

const re2::RE2& Engine(Entry& e) {
  compileEntry(e);
  return e.filter->GetRE2(0);
}

int Groups(const Entry& e) { return e.groups; }

std::string_view PatternOf(int slot) {
  registry& r = reg();
  std::lock_guard lock(r.mu);
  if (slot < 0 || static_cast<size_t>(slot) >= r.entries.size()) return {};
  return r.entries[static_cast<size_t>(slot)]->pattern;
}

const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> none;
  const database* d = screenDb.load(std::memory_order_acquire);
  return d ? d->pieces : none;
}

}  // namespace screen

}  // namespace platform
