#include "binary/lookups.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "binary/arm32.h"
#include "binary/arm64.h"
#include "binary/callsites.h"
#include "binary/machostubs.h"

namespace binary {

namespace {

// The argument register (0-15) of a name position, -1 when there is none.
int argumentRegister(int position, bool windows) {
  static constexpr int kWindows[] = {1, 2, 8, 9};  // rcx rdx r8 r9
  static constexpr int kSysV[] = {7, 6, 2, 1};     // rdi rsi rdx rcx
  if (position < 1 || position > 4) return -1;
  return windows ? kWindows[position - 1] : kSysV[position - 1];
}

// Pushes kept between calls: far more than any resolver's name position,
// while a run of pushes without a call holds bounded memory.
constexpr size_t kKeptPushes = 1024;

// The value a mov of an immediate puts in its register: 32-bit moves
// zero-extend, a REX.W one is 64 bits (B8+r) or sign-extended (C7).
uint64_t immediateValue(const x86Inst& in) {
  if (in.rex & 0x08) return static_cast<uint64_t>(in.imm);
  return static_cast<uint32_t>(in.imm);
}

// The register an i386 pc thunk (mov (%esp), reg; ret) loads with the
// address after its call, -1 when the bytes are no such thunk.
int pcThunkRegister(std::string_view b) {
  if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 0x8B || (static_cast<uint8_t>(b[1]) & 0xC7) != 0x04 ||
      static_cast<uint8_t>(b[2]) != 0x24 || static_cast<uint8_t>(b[3]) != 0xC3)
    return -1;
  return (static_cast<uint8_t>(b[1]) >> 3) & 7;
}

}  // namespace

void x86Lookups::operator()(size_t pos, const x86Inst& in) {
  const uint64_t next = addr_ + pos + static_cast<uint64_t>(in.length);
  const uint64_t target = next + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
  const int rg = in.reg() + ((in.rex & 0x04) ? 8 : 0), rm = in.rm() + ((in.rex & 0x01) ? 8 : 0);
  const bool modrm0 = in.map == 0 && in.hasModRM;
  std::string_view callee;
  bool other = false;
  if (modrm0 && in.opcode == 0x8D && in.ripRel) {
    r_[rg].string = held{target, static_cast<int64_t>(pos)};
    r_[rg].function = {};
  } else if (modrm0 && in.opcode == 0x8B && in.ripRel) {
    r_[rg].string.reset();
    r_[rg].function = slotName_(target);
  } else if (modrm0 && (in.opcode == 0x89 || in.opcode == 0x8B) && in.mod() == 3) {
    const reg src = in.opcode == 0x89 ? r_[rg] : r_[rm];
    r_[in.opcode == 0x89 ? rm : rg] = src;
  } else if (in.map == 0 && in.opcode >= 0xB8 && in.opcode <= 0xBF) {
    // mov r, imm: code linked at a fixed address (no PIE) loads a string's
    // address as an immediate, mov esi, imm32 most of all.
    const int d = (in.opcode - 0xB8) + ((in.rex & 0x01) ? 8 : 0);
    r_[d].string = held{immediateValue(in), static_cast<int64_t>(pos)};
    r_[d].function = {};
  } else if (modrm0 && in.opcode == 0xC7 && in.mod() == 3 && in.reg() == 0) {  // mov r/m, imm32
    r_[rm].string = held{immediateValue(in), static_cast<int64_t>(pos)};
    r_[rm].function = {};
  } else if (modrm0 && in.opcode == 0xFF && in.mod() == 3 && in.reg() == 2) {
    callee = r_[rm].function;
  } else if (modrm0 && in.opcode == 0xFF && (in.reg() == 2 || in.reg() == 4) && in.ripRel) {
    callee = slotName_(target);
  } else {
    other = true;
  }
  const bool named = in.ripRel || (in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9));
  if (other && named && callTarget_) callee = callTarget_(pos, in);
  if (callee.empty()) return;
  int arg = argumentRegister(resolverPosition(callee), windows_);
  if (arg < 0) return;
  const auto& s = r_[arg].string;
  if (s && static_cast<int64_t>(pos) - s->at <= kStringReach) collectAt(s->addr, bytesAt_, found_);
}

const x86Filter& x86Lookups::Filter() {
  static const x86Filter f = [] {
    x86Filter f;
    f.ripRel = true;
    f.oneByte[0xE8] = f.oneByte[0xE9] = x86Filter::kAlways;
    f.oneByte[0x89] = f.oneByte[0x8B] = f.oneByte[0xFF] = f.oneByte[0xC7] = x86Filter::kIfRegister;
    for (int op = 0xB8; op <= 0xBF; ++op) f.oneByte[op] = x86Filter::kAlways;
    return f;
  }();
  return f;
}

NameSet findLookups(const CodeFeed& code, uint64_t addr, bool windows, const NameAt& slotName,
                    const CallTarget& callTarget, const BytesAt& bytesAt) {
  x86Lookups scan(addr, windows, slotName, callTarget, bytesAt);
  walkX86(code, [&scan](size_t pos, const x86Inst& in) { scan(pos, in); }, &x86Lookups::Filter());
  return scan.Found();
}

NameSet findLookups386(const CodeFeed& code, uint64_t addr, uint64_t gotBase, const NameAt& stubName,
                       const BytesAt& bytesAt) {
  std::array<uint64_t, 8> value{};  // 0: nothing known
  std::vector<uint64_t> pushed;  // since the last call; only the latest few are ever taken
  std::unordered_map<uint64_t, int> thunks;  // call target to the register its pc thunk loads
  NameSet found;
  auto push = [&pushed](uint64_t v) {
    if (pushed.size() == kKeptPushes) pushed.erase(pushed.begin(), pushed.begin() + kKeptPushes / 2);
    pushed.push_back(v);
  };
  auto wrap = [](uint64_t v) { return v & 0xFFFFFFFFu; };
  walkX86(code, [&](size_t pos, const x86Inst& in) {
    if (in.map != 0) return;
    const uint64_t disp = static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    if (in.opcode == 0x8D && in.hasModRM && (in.mod() == 1 || in.mod() == 2) && in.rm() != 4) {
      // An address formed from the GOT base: ebx by convention, or a
      // register a pc thunk and an add just set (eax in gcc's -O0 code).
      if (in.rm() == 3) {
        value[in.reg()] = wrap(gotBase + disp);
      } else {
        value[in.reg()] = value[in.rm()] ? wrap(value[in.rm()] + disp) : 0;
      }
    } else if (in.opcode >= 0x50 && in.opcode <= 0x57) {
      push(value[in.opcode - 0x50]);
    } else if (in.opcode >= 0x58 && in.opcode <= 0x5F) {
      // pop: clang's call-next; pop reg takes the address the call pushed.
      value[in.opcode - 0x58] = pushed.empty() ? 0 : pushed.back();
      if (!pushed.empty()) pushed.pop_back();
    } else if (in.opcode == 0x68 || in.opcode == 0x6A) {
      push(static_cast<uint32_t>(in.imm));
    } else if (in.opcode == 0xFF && in.hasModRM && in.reg() == 6) {
      // push from memory or a register: an argument whose value is not
      // known here, but it takes its place among the pushes.
      push(in.mod() == 3 ? value[in.rm()] : 0);
    } else if (in.opcode == 0x05 || ((in.opcode == 0x81 || in.opcode == 0x83) && in.mod() == 3 && in.reg() == 0)) {
      const int r = in.opcode == 0x05 ? 0 : in.rm();  // add r, imm
      if (value[r]) value[r] = wrap(value[r] + static_cast<uint64_t>(in.imm));
    } else if (in.opcode == 0xE8) {
      const uint64_t next = wrap(addr + pos + static_cast<uint64_t>(in.length));
      const uint64_t target = wrap(next + static_cast<uint64_t>(in.imm));
      std::string_view callee = stubName(target);
      int k = callee.empty() ? 0 : resolverPosition(callee);
      if (k > 0 && pushed.size() >= static_cast<size_t>(k)) collectAt(pushed[pushed.size() - k], bytesAt, found);
      value.fill(0);
      pushed.clear();
      if (!callee.empty()) return;
      // The two ways i386 code learns its own address: a call to the next
      // instruction (its pop follows), or a call to a pc thunk.
      if (target == next) {
        push(next);
        return;
      }
      auto it = thunks.find(target);
      if (it == thunks.end()) it = thunks.emplace(target, pcThunkRegister(bytesAt(target, 4))).first;
      if (it->second >= 0) value[it->second] = next;
    }
  });
  return found;
}

// A string the scanner follows counts only at a call to a resolver within
// kStringReach bytes of where its address was formed, and every step that
// forms, moves or drops one lies in that stretch; so the scan of a section
// is that of the stretch before each such call, each walked on its own from
// an instruction start at least kStringReach bytes before the call, with
// nothing known at its start. (A register known only from before the
// stretch holds at the call either what the whole walk has there or
// nothing, so a stretch's other calls find a part of what the whole walk
// finds at them.) That holds while no register can hold the resolver
// itself, which only a load of its slot puts there and a move anywhere
// before may carry: for a section with such a load the answer is nothing,
// and the caller walks all of it. One walk finds the calls, counting them
// too when calls is given, and keeps the code since the last instruction
// start a stretch may begin at; it decodes in full only the calls and the
// slot loads.
std::optional<NameSet> lookupsNearCalls(const CodeFeed& feed, uint64_t addr, const NameAt& slotName,
                                        const CallTarget& callTarget, const BytesAt& bytesAt, x86Calls* calls,
                                        const addressBounds* callees) {
  static const x86Filter all = [] {
    x86Filter f = x86Calls::Filter();
    f.oneByte[0x8B] = x86Filter::kIfRipRel;
    return f;
  }();
  // The calls are most of the instructions it decodes: with callees, only
  // those that can lead to one or to a counted stub. The stretches' starts
  // are then fewer, and a start further back serves as well.
  const x86Filter wanted =
      callees ? nearFilter(all, calls ? boundsOfBoth(*callees, calls->StubBounds()) : *callees, addr) : all;
  NameSet found;
  bool whole = false;  // the section needs the walk of all of it
  // The code from keptAt on: kept up to the piece being walked, then that
  // piece as the feed handed it over, so the code is not copied as it
  // goes by; a stretch over both is joined when it is walked.
  std::string kept;
  uint64_t keptAt = 0;
  std::string_view piece;
  std::string joined;
  // Instruction starts seen, from starts[first], the latest at least
  // kStringReach bytes before the last one (or the section's start). The
  // last is always less than that before itself, so the loop that moves
  // first on needs no test of the end; the starts before first are let go
  // of now and then.
  std::vector<uint64_t> starts{0};
  size_t first = 0;
  auto visit = [&](size_t pos, const x86Inst& in) {
    if (calls) (*calls)(pos, in);
    if (whole) return;
    if (first >= 4096 && first * 2 >= starts.size()) {
      starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(first));
      first = 0;
    }
    starts.push_back(pos);
    while (starts[first + 1] + kStringReach <= pos) ++first;
    const uint64_t next = addr + pos + static_cast<uint64_t>(in.length);
    const uint64_t target = next + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    const bool modrm0 = in.map == 0 && in.hasModRM;
    std::string_view callee;
    if (modrm0 && in.opcode == 0x8B && in.ripRel) {
      if (resolverPosition(slotName(target)) > 0) whole = true;
      return;
    }
    if (modrm0 && in.opcode == 0xFF && (in.reg() == 2 || in.reg() == 4) && in.ripRel) {
      callee = slotName(target);
    } else if (in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9) && callTarget) {
      callee = callTarget(pos, in);
    }
    if (callee.empty() || resolverPosition(callee) <= 0) return;
    const uint64_t from = starts[first];
    if (from < keptAt || pos - from > kStretchReach) {
      whole = true;
      return;
    }
    const uint64_t to = next - addr, pieceAt = keptAt + kept.size();
    std::string_view stretch;
    if (from >= pieceAt) {
      stretch = piece.substr(static_cast<size_t>(from - pieceAt), static_cast<size_t>(to - from));
    } else if (to <= pieceAt) {
      stretch = std::string_view(kept).substr(static_cast<size_t>(from - keptAt), static_cast<size_t>(to - from));
    } else {
      joined.assign(kept, static_cast<size_t>(from - keptAt));
      joined.append(piece.substr(0, static_cast<size_t>(to - pieceAt)));
      stretch = joined;
    }
    CallTarget shifted;
    if (callTarget) shifted = [&callTarget, from](size_t p, const x86Inst& i) { return callTarget(p + from, i); };
    x86Lookups look(addr + from, false, slotName, shifted, bytesAt);
    walkX86(stretch, look, &x86Lookups::Filter());
    found.insert(look.Found().begin(), look.Found().end());
  };
  walkX86([&](const CodeSink& sink) {
    feed([&](std::string_view bytes) {
      if (!whole) piece = bytes;
      sink(bytes);
      piece = {};
      if (whole) {
        std::string().swap(kept);
        return;
      }
      // What no stretch can begin in is let go of, now and then; the rest
      // of the piece is kept.
      const uint64_t pieceAt = keptAt + kept.size(), end = pieceAt + bytes.size();
      const uint64_t keep = std::max<uint64_t>(starts[first], end > 2 * kStretchReach ? end - 2 * kStretchReach : 0);
      if (keep - keptAt <= kStretchReach) {
        kept.append(bytes);
      } else if (keep >= pieceAt) {
        kept.assign(bytes.substr(static_cast<size_t>(keep - pieceAt)));
        keptAt = keep;
      } else {
        kept.erase(0, static_cast<size_t>(keep - keptAt));
        kept.append(bytes);
        keptAt = keep;
      }
    });
  }, visit, &wanted);
  if (whole) return std::nullopt;
  return found;
}

namespace {


bool namesResolver(const AddressNames& table) {
  for (const auto& [addr, name] : table)
    if (resolverPosition(name) > 0) return true;
  return false;
}
bool importsResolver(const StubTable& stubs, const SlotTable& slots) {
  return namesResolver(stubs) || namesResolver(slots);
}

AddressNames resolversIn(const AddressNames& table) {
  AddressNames out;
  for (const auto& [addr, name] : table)
    if (resolverPosition(name) > 0) out.emplace(addr, name);
  return out;
}

// A call-target callback naming E8/E9 instructions whose target is a stub.
CallTarget directToStub(uint64_t addr, const StubTable& stubs) {
  return [addr, &stubs, bounds = addressBounds(stubs)](size_t pos, const x86Inst& in) -> std::string_view {
    if (in.map != 0 || (in.opcode != 0xE8 && in.opcode != 0xE9)) return {};
    const uint64_t target = addr + pos + static_cast<uint64_t>(in.length) + static_cast<uint64_t>(in.imm);
    if (!bounds.holds(target)) return {};
    auto it = stubs.find(target);
    return it == stubs.end() ? std::string_view() : std::string_view(it->second);
  };
}

void appendNames(std::vector<std::string>& out, const NameSet& found) {
  out.insert(out.end(), found.begin(), found.end());
}

// Section data keyed by its index, read once per scan.
class sectionData {
 public:
  template <typename Read>
  std::string_view get(size_t i, Read&& read) {
    auto it = data_.find(i);
    if (it == data_.end()) it = data_.emplace(i, read()).first;
    return it->second;
  }

 private:
  std::map<size_t, std::string> data_;
};

std::string bytesFrom(std::string_view data, uint64_t off, size_t n) {
  if (off >= data.size()) return {};
  return std::string(data.substr(static_cast<size_t>(off), n));
}

uint64_t gotBaseOf(Source& src, const elf::File& f) {
  if (auto syms = elf::Symbols(src, f)) {
    for (const auto& s : *syms)
      if (s.name == "_GLOBAL_OFFSET_TABLE_") return s.value;
  }
  if (const auto* s = elf::SectionNamed(f, ".got.plt")) return s->addr;
  if (const auto* s = elf::SectionNamed(f, ".got")) return s->addr;
  return 0;
}

// The byte-reading callback of an ELF file. Stored bytes are read where
// asked, a few at a time, as the whole section would give them; a
// compressed section is decompressed once per scan.
class elfBytes {
 public:
  elfBytes(Source& src, const elf::File& f) : src_(src), f_(f) {}
  std::string operator()(uint64_t addr, size_t n) {
    const auto* s = elf::SectionAt(f_, addr);
    if (!s) return {};
    const uint64_t off = addr - s->addr;
    if (!(s->flags & elf::kFlagCompressed) && !s->name.starts_with(".zdebug")) {
      if (off >= s->size || s->offset > UINT64_MAX - off) return {};
      return src_.Read(s->offset + off, std::min<uint64_t>(n, s->size - off));
    }
    auto data = cache_.get(static_cast<size_t>(s - f_.sections.data()), [&] { return elf::Data(src_, f_, *s); });
    return bytesFrom(data, off, n);
  }

 private:
  Source& src_;
  const elf::File& f_;
  sectionData cache_;
};

bool isCodeSection(const elf::SectionHeader& s) {
  return (s.flags & elf::kFlagExec) && s.type != elf::kSectionNoBits && !isPLTSection(s.name);
}

std::optional<std::vector<std::string>> elfLookups(Source& src, const elf::File& f) {
  if (!elfCounted(f)) return std::nullopt;
  elfImports t = elfImportTables(src, f);
  if (t.slots.empty() || !importsResolver(t.stubs, t.slots)) return std::nullopt;
  elfBytes bytes(src, f);
  BytesAt bytesAt = [&bytes](uint64_t addr, size_t n) { return bytes(addr, n); };
  NameAt stubName = namesIn(t.stubs), slotName = namesIn(t.slots);
  const uint64_t gotBase = f.machine == 3 ? gotBaseOf(src, f) : 0;
  std::vector<std::string> names;
  for (const auto& s : f.sections) {
    if (!isCodeSection(s)) continue;
    switch (f.machine) {
      case 40: appendNames(names, findLookupsARM32(binary::elfCode(src, f, s), s.addr, stubName, bytesAt)); break;
      case 3: appendNames(names, findLookups386(elfFeed(src, f, s), s.addr, gotBase, stubName, bytesAt)); break;
      case 183:
        appendNames(names, findLookupsARM64(binary::elfCode(src, f, s), s.addr, slotName, stubName, bytesAt));
        break;
      default:
        appendNames(names,
                    findLookups(elfFeed(src, f, s), s.addr, false, slotName, directToStub(s.addr, t.stubs), bytesAt));
    }
  }
  return names;
}

// x86-64 ELF: the tables are built once and every code section is walked
// once for the counts and, when a resolver is imported, for the lookups.
// Its reads are those of the lookup scan alone, and the counting's are a
// part of them; so unless the read budget cut a read (the caller then
// asks the two apart), the answers are those of two separate calls. Code
// is not walked at all when it could neither count a kept name nor reach
// a resolver: the answers would be empty. The code sections are walked in
// order, each from feedOf; the names found are kept in table order.
codeNames elfCountsAndLookups(Source& src, const elf::File& f, const NameWanted& counted,
                              const std::vector<size_t>& order, const SectionFeed& feedOf, bool withImports) {
  codeNames out;
  elfImports t = elfImportTables(src, f, withImports);
  out.imports = std::move(t.imports);
  if (t.slots.empty()) return out;
  const bool scan = importsResolver(t.stubs, t.slots);
  const SlotTable countSlots = keptNames(t.slots, counted);
  const StubTable countStubs = keptNames(t.stubs, counted);
  const bool count = !countSlots.empty() || !countStubs.empty();
  if (!count && !scan) {
    out.counts.emplace();
    return out;
  }
  elfBytes bytes(src, f);
  BytesAt bytesAt = [&bytes](uint64_t addr, size_t n) { return bytes(addr, n); };
  // The lookup scan takes a callee or a loaded slot further only when it
  // names a resolver, so it asks tables of the resolvers alone: a large
  // library calls its own functions through thousands of stubs, and their
  // calls then fall outside the tables' bounds without a lookup.
  const StubTable resolverStubs = resolversIn(t.stubs);
  const SlotTable resolverSlots = resolversIn(t.slots);
  const addressBounds resolverBounds(resolverStubs);
  NameAt slotName = namesIn(resolverSlots);
  NameCounts counts;
  std::map<size_t, NameSet> foundIn;
  for (const size_t i : order) {
    const elf::SectionHeader& s = f.sections[i];
    x86Calls calls(s.addr, countSlots, countStubs, counts);
    if (!scan) {
      const x86Filter filter = nearFilter(x86Calls::Filter(), calls.StubBounds(), s.addr);
      walkX86(feedOf(s), calls, &filter);
      continue;
    }
    CallTarget target = directToStub(s.addr, resolverStubs);
    std::optional<NameSet> found = lookupsNearCalls(feedOf(s), s.addr, slotName, target, bytesAt,
                                                    count ? &calls : nullptr, &resolverBounds);
    if (!found) {
      // The section's code holds what only the walk of all of it follows.
      x86Lookups look(s.addr, false, slotName, target, bytesAt);
      walkX86(elfFeed(src, f, s), look, &x86Lookups::Filter());
      found = look.Found();
    }
    foundIn[i] = std::move(*found);
  }
  out.counts = std::move(counts);
  if (scan) {
    std::vector<std::string> names;
    for (const auto& [i, found] : foundIn) appendNames(names, found);
    out.lookedUp = std::move(names);
  }
  return out;
}

std::optional<std::vector<std::string>> peLookups(Source& src, const pe::File& f) {
  const bool arm64 = f.machine == 0xAA64;
  if ((f.machine != 0x8664 && !arm64) || !f.hasOptionalHeader) return std::nullopt;
  peSections sections(src, f);
  SlotTable slots = peImportSlots(sections, f, f.imageBase);
  if (!namesResolver(slots)) return std::nullopt;
  BytesAt bytesAt = [&](uint64_t addr, size_t n) -> std::string {
    if (addr < f.imageBase) return {};
    return std::string(sections.rvaBytes(addr - f.imageBase, n));
  };
  NameAt slotName = namesIn(slots);
  const StubTable thunks = arm64 ? peArm64Thunks(src, f, slots) : StubTable();
  NameAt thunkName = namesIn(thunks);
  std::vector<std::string> names;
  for (const auto& s : f.sections) {
    if (!(s.characteristics & 0x20000000)) continue;
    std::string_view code = peCode(src, s);
    const uint64_t addr = f.imageBase + s.virtualAddress;
    if (arm64) {
      appendNames(names, findLookupsARM64(code, addr, slotName, thunkName, bytesAt));
    } else {
      CallTarget target = [&](size_t pos, const x86Inst& in) { return peTarget(code, addr, pos, slots, false, in); };
      appendNames(names, findLookups(wholeCode(code), addr, true, slotName, target, bytesAt));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> machoSliceLookups(Source& src, const macho::Image& im) {
  if (!machoCounted(im)) return std::nullopt;
  machoImports t = machoImageTables(src, im);
  if (!importsResolver(t.stubs, t.slots)) return std::nullopt;
  sectionData cache;
  BytesAt bytesAt = [&](uint64_t addr, size_t n) -> std::string {
    for (size_t i = 0; i < im.sections.size(); ++i) {
      const auto& s = im.sections[i];
      if (addr < s.addr || addr - s.addr >= s.size) continue;
      return bytesFrom(cache.get(i, [&] { return macho::SectionData(src, im, s); }), addr - s.addr, n);
    }
    return {};
  };
  NameAt stubName = namesIn(t.stubs), slotName = namesIn(t.slots);
  std::vector<std::string> names;
  for (const auto& s : im.sections) {
    if (!machoIsCode(s)) continue;
    if (im.cpu == macho::kCpuArm64) {
      appendNames(names, findLookupsARM64(machoCode(src, im, s), s.addr, slotName, stubName, bytesAt));
    } else {
      appendNames(names,
                  findLookups(machoFeed(src, im, s), s.addr, false, slotName, directToStub(s.addr, t.stubs), bytesAt));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> machoLookups(Source& src) {
  if (auto thin = macho::ReadThin(src, 0, src.Size())) return machoSliceLookups(src, *thin);
  auto fat = macho::ReadFat(src);
  if (!fat) return std::nullopt;
  std::optional<NameSet> all;
  for (const auto& slice : *fat) {
    auto names = machoSliceLookups(src, slice.image);
    if (!names) continue;
    if (!all) all.emplace();
    all->insert(names->begin(), names->end());
  }
  if (!all) return std::nullopt;
  return std::vector<std::string>(all->begin(), all->end());
}

}  // namespace

std::optional<std::vector<std::string>> LookedUpNames(const platform::ReaderAt& reader) {
  return byFormat<std::vector<std::string>>(reader, elfLookups, machoLookups, peLookups);
}

bool ElfCodeJoins(const elf::File& f) {
  if (!f.is64 || f.machine != 62) return false;
  // Compressed code shares a decompression allowance, like the budget.
  for (const auto& s : f.sections)
    if (isCodeSection(s) && ((s.flags & elf::kFlagCompressed) || s.name.starts_with(".zdebug"))) return false;
  return true;
}

std::vector<size_t> ElfCodeSections(const elf::File& f) {
  std::vector<size_t> out;
  for (size_t i = 0; i < f.sections.size(); ++i)
    if (isCodeSection(f.sections[i])) out.push_back(i);
  return out;
}

codeNames ElfCodeNames(Source& src, const elf::File& f, const NameWanted& counted, const std::vector<size_t>& order,
                       const SectionFeed& feedOf) {
  return elfCountsAndLookups(src, f, counted, order, feedOf, true);
}

codeNames CountsAndLookups(const platform::ReaderAt& reader, const NameWanted& counted) {
  if (elf::hasMagic(reader)) {
    codeNames joint;
    bool joined = false;
    byFormat<bool>(
        reader,
        [&](Source& src, const elf::File& f) -> std::optional<bool> {
          if (!ElfCodeJoins(f)) return std::nullopt;
          joint = elfCountsAndLookups(src, f, counted, ElfCodeSections(f),
                                      [&](const elf::SectionHeader& s) { return elfFeed(src, f, s); }, false);
          joined = !src.Cut();
          return true;
        },
        [](Source&) -> std::optional<bool> { return std::nullopt; },
        [](Source&, const pe::File&) -> std::optional<bool> { return std::nullopt; });
    if (joined) return joint;
  }
  return {CallCounts(reader, counted), LookedUpNames(reader)};
}

}  // namespace binary
