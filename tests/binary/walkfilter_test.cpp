// The shortcuts of the x86 code walk: a visitor's filter hands it every
// instruction it acts on, and a caller's choice of counted names changes
// nothing but which names are counted. Checked over the compiled fixtures
// and over real libraries of this machine, whose code holds far more kinds
// of instructions than any hand-made one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "binary/binary.h"
#include "binary/calls_fixture.h"
#include "binary/callsites.h"
#include "binary/elf.h"
#include "binary/init.h"
#include "binary/lookups.h"
#include "detect/init.h"
#include "platform/reader.h"

namespace binary {
namespace {

struct namedFile {
  std::string name, bytes;
};

std::string readPath(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The x86-64 ELF fixtures, then those real libraries that are here.
std::vector<namedFile> elfFiles() {
  std::vector<namedFile> out;
  for (const char* f : {"calls-x86_64", "download-1", "download-4"}) out.push_back({f, testing::callsFixture(f)});
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                        "/usr/lib/x86_64-linux-gnu/libcrypto.so.3"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) out.push_back({p, readPath(p)});
  }
  return out;
}

// With every slot taken for a resolver, every RIP-relative or direct call
// taken for a call to it and every address holding a name, the scanner
// finds a name wherever code forms an address in the argument register
// before a call: many places for the filtered and the full walk to agree on.
TEST(WalkFilter, VisitorsSeeEveryInstructionTheyActOn) {
  detect::Init();
  Init();
  const BytesAt anyName = [](uint64_t addr, size_t) { return "n" + std::to_string(addr) + std::string(1, '\0'); };
  const CallTarget anyCall = [](size_t, const x86Inst& in) -> std::string_view {
    const bool named = in.ripRel || (in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9));
    return named ? "dlsym" : "";
  };
  const x86Filter both = x86Calls::Filter() | x86Lookups::Filter();
  size_t sections = 0, found = 0, counted = 0;
  for (const auto& file : elfFiles()) {
    SCOPED_TRACE(file.name);
    platform::StringReader r(file.bytes);
    auto f = elf::Read(r);
    ASSERT_TRUE(f);
    Source src(r);
    const elfImports t = elfImportTables(src, *f);
    SlotTable resolvers;
    for (const auto& [addr, name] : t.slots) resolvers.emplace(addr, "dlsym");
    const NameAt slotName = namesIn(resolvers);
    for (const auto& s : f->sections) {
      if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits || isPLTSection(s.name)) continue;
      SCOPED_TRACE(s.name);
      const std::string code = elf::Data(src, *f, s);
      for (const CallTarget* target : {static_cast<const CallTarget*>(nullptr), &anyCall}) {
        const CallTarget none;
        const CallTarget& callTarget = target ? *target : none;
        NameCounts all, some;
        x86Calls countAll(s.addr, t.slots, t.stubs, all), countSome(s.addr, t.slots, t.stubs, some);
        x86Lookups lookAll(s.addr, false, slotName, callTarget, anyName);
        x86Lookups lookSome(s.addr, false, slotName, callTarget, anyName);
        walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
          countAll(pos, in);
          lookAll(pos, in);
        });
        walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
          countSome(pos, in);
          lookSome(pos, in);
        }, &both);
        EXPECT_EQ(some, all);
        EXPECT_EQ(lookSome.Found(), lookAll.Found());
        // Each visitor alone, with its own filter.
        NameCounts alone;
        countCalls(wholeCode(code), s.addr, t.slots, t.stubs, alone);
        EXPECT_EQ(alone, all);
        EXPECT_EQ(findLookups(wholeCode(code), s.addr, false, slotName, callTarget, anyName), lookAll.Found());
        found += lookAll.Found().size();
        counted += all.size();
      }
      ++sections;
    }
  }
  EXPECT_GT(sections, 2u);
  EXPECT_GT(found, 100u);
  EXPECT_GT(counted, 0u);
}

// The stretches before the calls to a resolver find what the walk of all
// of the code finds, with every direct call taken for a call to one and
// every address holding a name, whole or in pieces of any size; and a
// section whose code loads a resolver's slot is left to the whole walk.
TEST(WalkFilter, StretchesBeforeCallsFindWhatTheWholeWalkFinds) {
  detect::Init();
  Init();
  const BytesAt anyName = [](uint64_t addr, size_t) { return "n" + std::to_string(addr) + std::string(1, '\0'); };
  const CallTarget directCalls = [](size_t, const x86Inst& in) -> std::string_view {
    return in.map == 0 && (in.opcode == 0xE8 || in.opcode == 0xE9) ? "dlsym" : "";
  };
  const CallTarget none;
  size_t stretched = 0, whole = 0, found = 0;
  for (const auto& file : elfFiles()) {
    SCOPED_TRACE(file.name);
    platform::StringReader r(file.bytes);
    auto f = elf::Read(r);
    ASSERT_TRUE(f);
    Source src(r);
    const elfImports t = elfImportTables(src, *f);
    SlotTable resolvers;
    for (const auto& [addr, name] : t.slots) resolvers.emplace(addr, "dlsym");
    const SlotTable noSlots;
    const NameAt allResolvers = namesIn(resolvers), noNames = namesIn(noSlots);
    for (const auto& s : f->sections) {
      if (!(s.flags & elf::kFlagExec) || s.type == elf::kSectionNoBits || isPLTSection(s.name)) continue;
      SCOPED_TRACE(s.name);
      const std::string code = elf::Data(src, *f, s);
      const std::string_view view(code);
      // Pieces of a prime size, so their ends fall anywhere in the code.
      const CodeFeed pieces = [view](const CodeSink& sink) {
        for (size_t at = 0; at < view.size(); at += 4093) sink(view.substr(at, 4093));
      };
      // The stubs taken for resolvers, with their bounds handed over, so
      // that the walk decodes only the calls near them.
      const addressBounds stubBounds(t.stubs);
      const CallTarget toStubs = [&](size_t pos, const x86Inst& in) -> std::string_view {
        if (in.map != 0 || (in.opcode != 0xE8 && in.opcode != 0xE9)) return {};
        return t.stubs.contains(s.addr + pos + static_cast<uint64_t>(in.length) + static_cast<uint64_t>(in.imm))
                   ? "dlsym"
                   : "";
      };
      struct variant {
        const NameAt* slotName;
        const CallTarget* callTarget;
        const addressBounds* callees;
      };
      for (const variant v : {variant{&noNames, &directCalls, nullptr}, variant{&allResolvers, &none, nullptr},
                              variant{&noNames, &toStubs, &stubBounds}}) {
        x86Lookups all(s.addr, false, *v.slotName, *v.callTarget, anyName);
        walkX86(view, all, &x86Lookups::Filter());
        NameCounts counted, want;
        countCalls(wholeCode(view), s.addr, t.slots, t.stubs, want);
        for (const CodeFeed* feed : {static_cast<const CodeFeed*>(nullptr), &pieces}) {
          x86Calls calls(s.addr, t.slots, t.stubs, counted);
          counted.clear();
          auto near = lookupsNearCalls(feed ? *feed : wholeCode(view), s.addr, *v.slotName, *v.callTarget, anyName,
                                       &calls, v.callees);
          EXPECT_EQ(counted, want);
          if (!near) {
            ++whole;
            continue;
          }
          ++stretched;
          EXPECT_EQ(*near, all.Found());
          found += near->size();
        }
      }
    }
  }
  EXPECT_GT(stretched, 4u);
  EXPECT_GT(whole, 0u);
  EXPECT_GT(found, 1000u);
}

// Code of every kind the stepping meets: real code, random bytes, and
// random runs of the bytes that change how an instruction reads (prefixes,
// REX, 0F and its 38 and 3A maps, VEX, ModRM forms with SIB and base 5).
std::vector<namedFile> steppedCode() {
  std::vector<namedFile> out;
  for (const auto& file : elfFiles()) {
    platform::StringReader r(file.bytes);
    auto f = elf::Read(r);
    if (!f) continue;
    Source src(r);
    std::string code;
    for (const auto& s : f->sections)
      if ((s.flags & elf::kFlagExec) && s.type != elf::kSectionNoBits) code += elf::Data(src, *f, s);
    out.push_back({file.name, code.substr(0, 1u << 20)});
  }
  std::mt19937 gen(11);
  std::string noise(1u << 19, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  out.push_back({"random bytes", noise});
  const uint8_t telling[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x2E, 0x64, 0x40, 0x41, 0x48, 0x4C, 0x0F, 0x38, 0x3A,
                             0xC4, 0xC5, 0xF6, 0xF7, 0xB8, 0xA1, 0xC8, 0x05, 0x04, 0x44, 0x84, 0x25, 0x15, 0xE8,
                             0xFF, 0x8B, 0x8D, 0x89, 0xC0, 0x00};
  std::string mixed(1u << 19, '\0');
  for (auto& c : mixed) c = static_cast<char>(gen() % 3 ? telling[gen() % sizeof telling] : gen());
  out.push_back({"telling bytes", mixed});
  return out;
}

// Every step the stepping takes is the decoder's own length, over an
// instruction the filter refuses; and a walk that steps visits exactly the
// instructions, with the same fields, that a walk decoding every one gives
// the filter.
TEST(WalkFilter, SteppedInstructionsAreTheDecodersAndRefused) {
  detect::Init();
  Init();
  std::mt19937 gen(5);
  x86Filter some;
  for (auto& w : some.oneByte) w = static_cast<uint8_t>(gen() % 16 == 0 ? gen() % 8 : 0);
  const x86Filter nothing;
  // The F6/F7 group wanted with a register operand or a RIP-relative one.
  x86Filter group = x86Calls::Filter();
  group.oneByte[0xF6] = x86Filter::kIfRipRel;
  group.oneByte[0xF7] = x86Filter::kIfRegister;
  struct namedFilter {
    const char* name;
    x86Filter filter;
  };
  // Calls taken only near a stretch of the code, and near one that wraps
  // around the 32 bits.
  auto near = [](x86Filter f, uint32_t lo, uint32_t span) {
    for (const int op : {0xE8, 0xE9}) f.oneByte[op] = x86Filter::kIfNear;
    f.nearLo = lo;
    f.nearSpan = span;
    return f;
  };
  const namedFilter filters[] = {{"calls", x86Calls::Filter()},
                                 {"lookups", x86Lookups::Filter()},
                                 {"both", x86Calls::Filter() | x86Lookups::Filter()},
                                 {"some opcodes", some},
                                 {"nothing", nothing},
                                 {"the F6/F7 group", group},
                                 {"near calls", near(x86Calls::Filter(), 0x2000, 0x3000)},
                                 {"near calls wrapping", near(x86Calls::Filter(), 0xFFFFF000u, 0x1800)},
                                 {"lookups and near calls", near(x86Lookups::Filter(), 0x100, 0x8000)}};
  for (const auto& code : steppedCode()) {
    SCOPED_TRACE(code.name);
    const std::string_view bytes(code.bytes);
    for (const auto& [name, filter] : filters) {
      SCOPED_TRACE(name);
      // Every way of stepping this processor has.
      const std::pair<x86Skip::Way, const char*> ways[] = {
          {x86Skip::Way::kWide, "AVX-512"}, {x86Skip::Way::kAvx2, "AVX2"}, {x86Skip::Way::kScalar, "by tables"}};
      for (const auto& [way, wayName] : ways) {
        if (!x86Skip::Has(way)) continue;
        SCOPED_TRACE(wayName);
        x86Skip skip(bytes, filter, way);
        size_t stepped = 0, bad = 0;
        for (size_t pos = 0; pos + kX86Window <= bytes.size() && bad < 5; ++pos) {
          const size_t next = skip.Over(pos, pos + 1);
          if (next == pos) continue;
          ++stepped;
          x86Inst in;
          const bool ok = decodeX86(bytes.substr(pos, kX86Window), pos, in);
          if (!ok || static_cast<size_t>(in.length) != next - pos || filter.wants(in)) {
            ++bad;
            ADD_FAILURE() << "at " << pos << ": stepped " << next - pos << ", decoded " << (ok ? in.length : 0);
          }
        }
        EXPECT_GT(stepped, bytes.size() / 2);
      }

      using seen = std::tuple<size_t, int64_t, uint8_t, uint8_t, uint8_t, uint8_t, int32_t, int64_t, bool>;
      auto fields = [](size_t pos, const x86Inst& in) {
        return seen{pos, in.length, in.map, in.opcode, in.modrm, in.rex, in.disp, in.imm, in.ripRel};
      };
      std::vector<seen> all, filtered;
      walkX86(bytes, [&](size_t pos, const x86Inst& in) {
        if (filter.wants(in)) all.push_back(fields(pos, in));
      });
      walkX86(bytes, [&](size_t pos, const x86Inst& in) { filtered.push_back(fields(pos, in)); }, &filter);
      EXPECT_EQ(filtered.size(), all.size());
      EXPECT_TRUE(filtered == all);
    }
  }
}

// Stepping to a stop ends where the stepping by tables ends, whatever the
// stop: at the first position a walk must decode, or the first at or past
// the stop, also where two steps at a time would pass it, and across the
// runs the stepping works out at a time.
TEST(WalkFilter, SteppingToAStopEndsWhereTheTablesEnd) {
  detect::Init();
  Init();
  // Plain instructions of 1 to 8 bytes, now and then one with a 66 prefix,
  // which the stepping takes with the instruction after it, or a byte that
  // does not decode, where it stops.
  const std::string plain[] = {"\x90", "\x01\xd8", "\x48\x89\xc7", "\x48\x8b\x45\xf8", "\xb8\x01\x00\x00\x00",
                               "\x48\x8d\x44\x24\x10", "\x48\x81\xec\x00\x01\x00\x00",
                               "\x48\x8b\x84\x24\x00\x01\x00\x00"};
  std::mt19937 gen(3);
  std::string code;
  while (code.size() < (1u << 16))
    code += gen() % 40 ? plain[gen() % std::size(plain)] : std::string(gen() % 2 ? "\x66\x90" : "\x06");
  const std::string_view bytes(code);
  const x86Filter filter;
  x86Skip tables(bytes, filter, x86Skip::Way::kScalar);
  for (const auto way : {x86Skip::Way::kWide, x86Skip::Way::kAvx2}) {
    if (!x86Skip::Has(way)) continue;
    SCOPED_TRACE(static_cast<int>(way));
    x86Skip skip(bytes, filter, way);
    size_t bad = 0, far = 0;
    for (size_t pos = 0; pos + 600 < bytes.size() && bad < 5; pos += 97) {
      for (size_t stop = pos + 1; stop < pos + 600 && bad < 5; stop += 1 + stop % 7) {
        const size_t want = tables.Over(pos, stop), got = skip.Over(pos, stop);
        if (want > pos + 40) ++far;
        if (got != want) {
          ++bad;
          ADD_FAILURE() << "from " << pos << " to " << stop << ": " << got << ", by tables " << want;
        }
      }
    }
    EXPECT_GT(far, 100u);
  }
}

// Streams of one kind of instruction each, or of all kinds mixed, the
// stepping's every path: runs of short instructions (more to a block than
// the vector stepping follows at once), every prefix and opcode class it
// tells apart, the forms the filters take and bytes that do not decode.
struct stream {
  const char* name;
  std::vector<std::string> forms;  // drawn at random, one after another
};
const std::vector<stream>& instructionStreams() {
  static const std::vector<stream> streams = {
      {"one byte", {"\x90", "\x50", "\x5f", "\xc3", "\x99", "\xcc"}},
      {"one and two bytes", {"\x90", "\x01\xd8", "\x31\xc0", "\x41\x50", "\x74\x05", "\xeb\xfe", "\x6a\x01"}},
      {"REX and wide immediates",
       {"\x48\xb8\x01\x02\x03\x04\x05\x06\x07\x08", "\x49\xbf\x11\x22\x33\x44\x55\x66\x77\x88",
        "\x48\xc7\xc0\x01\x00\x00\x00", "\xb8\x01\x00\x00\x00", "\x41\xb0\x07", "\x48\x05\x00\x01\x00\x00",
        "\x4c\x89\xe7"}},
      {"ModRM, SIB and displacements",
       {"\x8b\x44\x24\x08", "\x48\x8b\x84\x24\x00\x01\x00\x00", "\x8b\x04\x25\x10\x20\x30\x40",
        "\x8b\x04\x05\x10\x20\x30\x40", "\x8b\x45\xf8", "\x89\x85\x00\xff\xff\xff", "\x48\x8d\x04\x40",
        "\x81\x7c\x24\x08\x01\x00\x00\x00", "\x83\x44\x88\x10\x01", "\xc6\x04\x24\x00"}},
      {"legacy prefixes",
       {"\x66\x90", "\x66\x0f\x1f\x44\x00\x00", "\xf3\x0f\x1e\xfa", "\x66\x2e\x0f\x1f\x84\x00\x00\x00\x00\x00",
        "\x67\x8b\x05\x01\x02\x03\x04", "\xf0\x0f\xb1\x0a", "\x66\x81\xc0\x01\x02", "\x66\x41\xc7\x00\x01\x02",
        "\xf3\x48\xab", "\xf2\x0f\x10\xc1", "\x64\x48\x8b\x04\x25\x28\x00\x00\x00", "\x66\x48\x05\x01\x02\x03\x04",
        "\x26\x26\x26\x26\x26\x90", "\x66\xe8\x01\x02\x03\x04"}},
      {"second map, 38 and 3A",
       {"\x0f\xb6\xc0", "\x0f\x84\x10\x00\x00\x00", "\x0f\x1f\x40\x00", "\x0f\x38\x00\xc1",
        "\x0f\x3a\x0f\xc1\x08", "\x0f\x05", "\x0f\xa2", "\x0f\xba\xe0\x03", "\x48\x0f\xaf\xc1", "\x0f\x70\xc1\x01",
        "\x0f\x0b", "\x0f\xc8"}},
      {"VEX", {"\xc5\xf9\x6f\xc1", "\xc4\xe2\x79\x00\xc1", "\xc4\xe3\x79\x0f\xc1\x08", "\xc5\xfc\x77",
               "\xc4\xc1\x7a\x10\x44\x24\x08"}},
      {"the F6/F7 group", {"\xf6\xc1\x01", "\xf7\xc1\x00\x01\x00\x00", "\xf7\xd8", "\xf6\xd0", "\x48\xf7\xe1",
                           "\x66\xf7\xc1\x01\x02", "\xf6\x44\x24\x08\x01", "\xf7\x05\x01\x02\x03\x04\x05\x06\x07\x08"}},
      {"what the filters take",
       {"\xe8\x10\x00\x00\x00", "\xe9\x00\x30\x00\x00", "\xe8\x00\xf0\xff\xff", "\xff\x15\x01\x02\x03\x04",
        "\xff\x25\x01\x02\x03\x04", "\x48\x8b\x05\x01\x02\x03\x04", "\x48\x8d\x3d\x01\x02\x03\x04", "\xff\xd0",
        "\x89\xc7", "\x41\xff\xd3", "\x40\xe8\x01\x00\x00\x00", "\xbe\x00\x10\x40\x00"}},
      {"bytes that do not decode", {"\x06", "\x07", "\x0e", "\x27", "\xd6", "\x0f\x04", "\x90"}},
  };
  return streams;
}

// Every stepping the processor has ends where the stepping by tables ends
// (which decodes each form as decodeX86 does), from every start to stops
// at and around the edges of the blocks and runs it works out at a time and
// at the end of the code, for the streams above alone and mixed, random
// bytes, and each cut short in the middle of an instruction.
TEST(WalkFilter, SteppingEndsWhereTheTablesEndOnEveryStream) {
  detect::Init();
  Init();
  std::mt19937 gen(17);
  std::vector<namedFile> codes;
  std::vector<std::string> all;
  for (const auto& st : instructionStreams()) {
    std::string code;
    while (code.size() < 1500) code += st.forms[gen() % st.forms.size()];
    codes.push_back({st.name, code});
    all.insert(all.end(), st.forms.begin(), st.forms.end());
  }
  std::string mixed, noise(2000, '\0');
  while (mixed.size() < 3000) mixed += all[gen() % all.size()];
  for (auto& c : noise) c = static_cast<char>(gen());
  codes.push_back({"all mixed", mixed});
  codes.push_back({"random bytes", noise});
  for (size_t i = 0, n = codes.size(); i < n; ++i) {
    std::string cut = codes[i].bytes.substr(0, codes[i].bytes.size() - 1 - gen() % 7);
    codes.push_back({codes[i].name + std::string(", cut short"), cut});
  }
  auto near = [](x86Filter f, uint32_t lo, uint32_t span) {
    for (const int op : {0xE8, 0xE9}) f.oneByte[op] = x86Filter::kIfNear;
    f.nearLo = lo;
    f.nearSpan = span;
    return f;
  };
  const std::pair<const char*, x86Filter> filters[] = {
      {"nothing", x86Filter()},
      {"lookups", x86Lookups::Filter()},
      {"near calls", near(x86Calls::Filter(), 0x20, 0x1000)}};
  const size_t stops[] = {1, 2, 15, 16, 31, 32, 33, 47, 63, 64, 65, 100, 255, 256, 257, 300, 511, 512, 513, 2000};
  for (const auto& code : codes) {
    SCOPED_TRACE(code.name);
    const std::string_view bytes(code.bytes);
    for (const auto& [filterName, filter] : filters) {
      SCOPED_TRACE(filterName);
      x86Skip tables(bytes, filter, x86Skip::Way::kScalar);
      for (const auto way : {x86Skip::Way::kWide, x86Skip::Way::kAvx2}) {
        if (!x86Skip::Has(way)) continue;
        SCOPED_TRACE(static_cast<int>(way));
        // One stepping taken from start to start, as a walk takes it, and
        // a fresh one at each start, whose blocks begin there.
        x86Skip going(bytes, filter, way);
        size_t bad = 0, far = 0;
        for (size_t pos = 0; pos < bytes.size() && bad < 5; pos += 1 + gen() % 7) {
          x86Skip fresh(bytes, filter, way);
          for (const size_t k : stops) {
            const size_t stop = std::min(pos + k, bytes.size());
            const size_t want = tables.Over(pos, stop);
            if (want >= pos + 32) ++far;
            for (x86Skip* skip : {&going, &fresh}) {
              const size_t got = skip->Over(pos, stop);
              if (got != want && bad++ < 5)
                ADD_FAILURE() << "from " << pos << " to " << stop << ": " << got << ", by tables " << want;
            }
          }
        }
        if (std::string_view(filterName) == "nothing" && !std::string_view(code.name).starts_with("bytes")) {
          EXPECT_GT(far, 100u);
        }
      }
    }
  }
}

// A near call is stepped over only where its target falls outside the
// filter's span: the stepping tells a target just inside each end from one
// just outside, for spans that wrap around the 32 bits or take nearly all
// of them, at every position of a block and from bases whose low 32 bits
// are near the top.
TEST(WalkFilter, NearTargetsAtTheEdgesOfTheSpanStepAsTheTablesDo) {
  detect::Init();
  Init();
  const std::pair<uint32_t, uint32_t> spans[] = {{0x1000, 0x2000}, {0xFFFFF000u, 0x1800}, {0, 0},
                                                 {0x10, 0xFFFFFFF0u}, {0x80000000u, 0x7FFFFFFFu}};
  const uint64_t bases[] = {0, 0x7FFFFFF0u, 0xFFFFFF00u, 0x100000000ull};
  for (const auto& [lo, span] : spans) {
    x86Filter filter = x86Calls::Filter();
    for (const int op : {0xE8, 0xE9}) filter.oneByte[op] = x86Filter::kIfNear;
    filter.nearLo = lo;
    filter.nearSpan = span;
    for (const uint64_t base : bases) {
      SCOPED_TRACE(::testing::Message() << std::hex << lo << " " << span << " " << base);
      // Calls one after another, each aimed at one of the four edges; the
      // calls' starts go through every offset of a block of 32.
      std::string code;
      const uint32_t edges[] = {lo - 1, lo, lo + span, lo + span + 1};
      for (int i = 0; code.size() < 3000; ++i) {
        if (i % 7 == 0) code += '\x90';
        const uint32_t rel = edges[i % 4] - static_cast<uint32_t>(base + code.size() + 5);
        code += static_cast<char>(i % 3 ? 0xE8 : 0xE9);
        for (int b = 0; b < 4; ++b) code += static_cast<char>(rel >> (8 * b));
      }
      const std::string_view bytes(code);
      x86Skip tables(bytes, filter, x86Skip::Way::kScalar, base);
      x86Skip skip(bytes, filter, x86Skip::Way::kAvx2, base);
      size_t bad = 0, stopped = 0;
      for (size_t pos = 0; pos + 600 < bytes.size() && bad < 5; ++pos) {
        const size_t want = tables.Over(pos, pos + 40), got = skip.Over(pos, pos + 40);
        if (want == pos) ++stopped;
        if (got != want && bad++ < 5) ADD_FAILURE() << "from " << pos << ": " << got << ", by tables " << want;
      }
      EXPECT_GT(stopped, 100u);
    }
  }
}

// A PE image's counter asks peTarget only about the instructions it can
// name: its counts are those of asking about every instruction.
TEST(WalkFilter, PECountsAreThoseOfEveryInstruction) {
  detect::Init();
  Init();
  for (const char* name : {"win-x86_64.exe", "win-i686.exe"}) {
    SCOPED_TRACE(name);
    const std::string bytes = testing::callsFixture(name);
    platform::StringReader r(bytes);
    auto f = pe::Read(r);
    ASSERT_TRUE(f);
    Source src(r);
    peSections sections(src, *f);
    const SlotTable slots = peImportSlots(sections, *f, f->imageBase);
    ASSERT_FALSE(slots.empty());
    NameCounts all, filtered;
    for (const auto& s : f->sections) {
      if (!(s.characteristics & 0x20000000)) continue;
      const std::string code(peCode(src, s));
      const uint64_t addr = f->imageBase + s.virtualAddress;
      walkX86(std::string_view(code), [&](size_t pos, const x86Inst& in) {
        std::string_view n = peTarget(code, addr, pos, slots, !f->pe32plus, in);
        if (!n.empty()) ++all[std::string(n)];
      });
      countPECalls(code, addr, slots, filtered, !f->pe32plus);
    }
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(filtered, all);
  }
}

// Counting only some names gives those names' counts of counting all, and
// the powers of the whole-file calls are those of the full counts.
TEST(CountedNames, OnlyTheKeptNamesAreCountedAndThePowersStay) {
  detect::Init();
  Init();
  std::vector<namedFile> files = elfFiles();
  for (const char* f : {"calls-i686", "calls-aarch64", "calls-arm", "calls-thumb", "win-x86_64.exe", "win-i686.exe",
                        "calls-mips", "win-arm64.exe", "macho-x86_64", "macho-arm64", "macho-fat"})
    files.push_back({f, testing::callsFixture(f)});
  const NameWanted none = [](std::string_view) { return false; };
  const NameWanted execOnly = [](std::string_view n) { return n.starts_with("exec"); };
  int withCounts = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    platform::StringReader r(file.bytes);
    const auto all = CallCounts(r);
    if (!all) continue;
    NameCounts execs;
    for (const auto& [n, k] : *all)
      if (execOnly(n)) execs.emplace(n, k);
    auto some = CallCounts(r, execOnly);
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, execs);
    auto nothing = CallCounts(r, none);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    const codeNames joint = CountsAndLookups(r, execOnly);
    ASSERT_TRUE(joint.counts);
    EXPECT_EQ(*joint.counts, execs);
    EXPECT_EQ(joint.lookedUp, CountsAndLookups(r).lookedUp);

    // The powers as the walk records them, against the full counts.
    std::map<std::string, int64_t> want;
    for (const auto& [n, k] : *all)
      for (const auto& power : capsForImports({n})) want[power] += k;
    const codeFacts facts = CodePowers(r, static_cast<int64_t>(file.bytes.size()));
    const std::map<std::string, int64_t> got(facts.called.counts.begin(), facts.called.counts.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(facts.called.ok, !want.empty());
    withCounts += !want.empty();
  }
  EXPECT_GT(withCounts, 3);
}

}  // namespace
}  // namespace binary
