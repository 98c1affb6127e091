// The built-in tables: counts, class positions, and that every stored text
// decodes to something usable.
#include "detect/caps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <random>
#include <thread>

#include "binary/init.h"
#include "compare/init.h"
#include "detect/capscan.h"
#include "detect/init.h"
#include "detect/markerobf.h"
#include "detect/mininghash.h"
#include "compress/init.h"
#include "inv/powers.h"

namespace detect {
namespace {

// Rows are compared by index, so their order is pinned along with their sizes. Other tests lean on
// that order: the first row must be "url" and the last one must hold no markers.
TEST(CapsTable, MarkerRowsHaveTheirOrderAndCounts) {
  const std::vector<std::pair<std::string, size_t>> want = {
      {"url", 5},          {"fetch", 84},         {"shell-pipe", 9},   {"websocket", 6},
      {"exec", 33},        {"run-script", 18},    {"decode-run", 17},  {"encoded-command", 5},
      {"network-shell", 10}, {"user-files", 12},  {"secrets", 41},     {"wallet", 19},
      {"persistence", 10}, {"self-publish", 3},   {"recon", 9},        {"blockchain-c2", 6},
      {"hijack-loader", 19}, {"permission", 4},   {"doc-autorun", 8},  {"mining", 0}};
  const auto& rules = capRules();
  // A fatal check, because the loop below indexes rules by the positions of want and would read
  // past a shorter table.
  ASSERT_EQ(rules.size(), want.size());
  size_t total = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rules[i].name, want[i].first);
    EXPECT_EQ(rules[i].markers.size(), want[i].second) << rules[i].name;
    total += rules[i].markers.size();
  }
  // The row sizes above add up to this. A new marker changes its row's count, this total and the
  // first addend in EveryStoredTextDecodes.
  EXPECT_EQ(total, 318u);
}

TEST(CapsTable, EveryMarkerIsUsable) {
  // Keys are row name, newline and marker, so one text may stand in two rows but not twice in the
  // same row.
  std::set<std::string> seen;
  for (const capRule& r : capRules())
    for (const std::string& m : r.markers) {
      EXPECT_FALSE(m.empty()) << r.name;
      EXPECT_LE(m.size(), 200u) << m;
      // A "(" as first or second byte would make the gap-tolerant match
      // depend on where the buffers start.
      size_t paren = m.find('(');
      // The first parenthesis decides, since later ones stand further in: "a(" gives 1 and fails,
      // "ab(" gives 2 and passes.
      EXPECT_TRUE(paren == std::string::npos || paren >= 2) << m;
      EXPECT_TRUE(seen.insert(r.name + "\n" + m).second) << "repeated in its row: " << m;
    }
  // The scanner tests place their write cuts around 640 bytes, so an overlap above that would
  // leave those cuts beside the wrong spot.
  EXPECT_LE(countOverlap(), 640);
  EXPECT_GT(countOverlap(), 0);
}

TEST(CapsTable, ClassesSitAtTheirPositions) {
  // Returns a reference into the table, or to a static empty vector for an unknown name, so the
  // reference outlives the call. The indexing below needs each named row to exist and to be long
  // enough.
  auto row = [](const char* name) -> const std::vector<std::string>& {
    for (const capRule& r : capRules())
      if (r.name == name) return r.markers;
    static const std::vector<std::string> none;
    return none;
  };
  const auto& pipe = row("shell-pipe");
  const auto& exec = row("exec");
  const auto& hijack = row("hijack-loader");
  // The first six of the nine shell-pipe markers form this class. It is checked by position, so
  // inserting or reordering markers among those six changes what is expected here.
  EXPECT_EQ(wordEndMarkers(), markerSet(pipe.begin(), pipe.begin() + 6));
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(flagMarkers(), (markerSet{hijack[6], hijack[9], hijack[10]}));
  EXPECT_EQ(boundaryMarkers(), (markerSet{exec[0], exec[1], exec[2], exec[3], exec[4], row("websocket")[0]}));
  EXPECT_EQ(boundaryMarkerOne(), markerSet{row("network-shell")[1]});
  // exec[2] is in this class and among the boundary markers too, so these two classes may overlap.
  EXPECT_EQ(dotMarkers(), markerSet{exec[2]});
  EXPECT_EQ(cmdMarkers(), markerSet{". ./"});
  EXPECT_TRUE(isBoundaryMarker(exec[2]));
  // The command-position marker is a marker of a row, or its class is dead.
  const auto& run = row("run-script");
  EXPECT_NE(std::find(run.begin(), run.end(), ". ./"), run.end());
  // No marker belongs to two of the classes command, word end and flag.
  for (const std::string& m : wordEndMarkers()) EXPECT_FALSE(flagMarkers().count(m) || cmdMarkers().count(m));
  EXPECT_EQ(ctorDecodePrefixes().size(), 6u);
}

TEST(CapsTable, NameTablesHaveTheirRows) {
  // Reduces a table to pairs of power and entry count, in row order. The member pointer lets
  // importRow::symbols and nameRow::markers share the helper.
  auto shape = [](const auto& rows, auto member) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& r : rows) out.push_back({r.cap, (r.*member).size()});
    return out;
  };
  using P = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(shape(importSymbols(), &importRow::symbols),
            (P{{"fetch", 16}, {"exec", 10}, {"code-inject", 7}, {"permission", 7}, {"persistence", 6}, {"decode-run", 5}}));
  EXPECT_EQ(shape(javaNames(), &nameRow::markers),
            (P{{"fetch", 7}, {"exec", 3}, {"decode-run", 4}, {"secrets", 3}, {"persistence", 2}}));
  EXPECT_EQ(shape(wasmNames(), &nameRow::markers), (P{{"fetch", 7}, {"exec", 4}, {"user-files", 4}, {"recon", 3}}));
  EXPECT_EQ(shape(dotNetNames(), &nameRow::markers),
            (P{{"fetch", 9}, {"exec", 2}, {"code-inject", 4}, {"decode-run", 7}, {"secrets", 3}, {"persistence", 4}}));
  // Names are matched against lower-cased names, so they must be lower case.
  auto lower = [](const std::string& s) { return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; }); };
  // The lower-case test looks only for A to Z and passes an empty string, hence the separate check
  // for emptiness.
  for (const auto& r : importSymbols()) for (const auto& s : r.symbols) EXPECT_TRUE(lower(s) && !s.empty()) << s;
  for (const auto* t : {&javaNames(), &wasmNames(), &dotNetNames()})
    for (const auto& r : *t) for (const auto& s : r.markers) EXPECT_TRUE(lower(s) && !s.empty()) << s;

  const auto& ps = psMarkers();
  ASSERT_EQ(ps.size(), 13u);
  for (size_t i = 0; i < ps.size(); ++i) {
    // Positions 0 to 3 are exec, 4 to 9 fetch, 10 encoded-command, and 11 and 12 network-shell: 4
    // + 6 + 1 + 2 = 13.
    const char* want = i < 4 ? "exec" : i < 10 ? "fetch" : i == 10 ? "encoded-command" : "network-shell";
    EXPECT_EQ(ps[i].power, want) << i;
    EXPECT_TRUE(lower(ps[i].marker) && !ps[i].marker.empty()) << ps[i].marker;
  }
  EXPECT_EQ(hexNames().size(), 29u);
  EXPECT_EQ(splitNames().size(), 17u);
  std::map<std::string, int> perPower;
  // A missing key starts at zero. Comparing whole maps also catches a power that is not listed,
  // and the counts 4 + 8 + 2 + 1 + 2 give the 17 names.
  for (const auto& [name, power] : splitNames()) ++perPower[power];
  EXPECT_EQ(perPower, (std::map<std::string, int>{{"fetch", 4}, {"exec", 8}, {"decode-run", 2}, {"recon", 1}, {"network-shell", 2}}));
  EXPECT_FALSE(decodeCallAlternative().empty());
  EXPECT_EQ(miningSignatures().size(), 8u);
  for (const auto& s : miningSignatures()) {
    EXPECT_GE(s.n, 5u);
    EXPECT_LE(s.n, 22u);
  }
}

TEST(CapsTable, EveryStoredTextDecodes) {
  size_t n = 0;
  for (const storedRow& r : storedRows())
    for (const std::string& s : r.stored) {
      std::string plain = deobf(s);
      // An empty result is how deobf reports text it cannot decode.
      EXPECT_FALSE(plain.empty()) << r.table << " " << r.power << " " << s;
      // Encoding again must give the same stored text, so an entry that decodes but is spelled
      // differently from obf's output fails.
      EXPECT_EQ(obf(plain), s);
      ++n;
    }
  // The addends repeat sizes pinned in the other tests: 51 is the import symbols' 16 + 10 + 7 + 7
  // + 6 + 5, and 19, 18 and 29 are the Java, wasm and .NET names. The sum is 509, so resizing a
  // table means changing both places.
  EXPECT_EQ(n, 318u + 51 + 19 + 18 + 29 + 13 + 29 + 17 + 6 + 1 + 8);
  EXPECT_EQ(scramblerLabel().size(), 26u);
}

TEST(Scrambler, BadBase64GivesEmpty) {
  // In turn: a length that is no multiple of four, too few digits for one byte, signs outside the
  // alphabet, a digit after padding, and leftover bits that are not zero. "QQ==" would be "A", but
  // R is 17, whose low four bits are 0001.
  for (const char* bad : {"abc", "a===", "####", "QQ=A", "QR=="}) EXPECT_EQ(deobf(bad), "") << bad;
  EXPECT_EQ(deobf(obf("x")), "x");
  EXPECT_EQ(deobf(""), "");
}

TEST(Scrambler, HiddenMapPairsAndDropsTheOddOne) {
  // Keys are given scrambled and values plain. The fifth item has no value after it, so "c" must
  // not appear.
  auto m = hiddenMap({obf("a"), "one", obf("b"), "two", obf("c")});
  EXPECT_EQ(m, (std::unordered_map<std::string, std::string>{{"a", "one"}, {"b", "two"}}));
}

TEST(KnownCaps, TwentyEightSortedNames) {
  // These are the 20 marker rows plus eight powers without a row, such as "auth-bypass". Order is
  // by byte, so "run-script" precedes "runaway-loop" because "-" sorts before "a".
  std::vector<std::string> want = {
      "auth-bypass", "blockchain-c2", "code-inject", "decode-run", "doc-autorun", "encoded-command",
      "exec", "fetch", "hijack-loader", "input-exec", "magic-gate", "mining", "network-shell",
      "permission", "persistence", "priv-assign", "recon", "run-script", "runaway-loop", "secrets",
      "self-publish", "shell-pipe", "toolchain-downgrade", "trust-changed", "url", "user-files",
      "wallet", "websocket"};
  EXPECT_EQ(KnownCaps(), want);
  // The second call must give the same list, neither grown nor reordered by the first.
  EXPECT_EQ(KnownCaps(), want);
  EXPECT_EQ(inv::powerVocabulary().size(), 31u);
}

TEST(CapsTable, FirstUseFromManyThreadsSharesOneTable) {
  std::vector<const std::vector<capRule>*> got(8);
  std::vector<std::thread> ts;
  // Each thread writes only its own slot and the vector is never resized, so no lock is needed.
  // The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < got.size(); ++i) ts.emplace_back([&got, i] { got[i] = &capRules(); });
  // Joining first makes every slot's write visible to the comparisons below.
  for (auto& t : ts) t.join();
  for (auto* g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0]->front().name, "url");
  EXPECT_TRUE(got[0]->back().markers.empty());
}

// The filtered, interleaved search finds the same first window as hashing
// every window in turn.
TEST(MiningHash, AgreesWithHashingEveryWindow) {
  auto naive = [](std::string_view b) -> int64_t {
    // Positions form the outer loop, so the result is the lowest start over all signatures, not
    // the first signature's hit.
    for (size_t i = 0; i < b.size(); ++i)
      for (const miningSignature& s : miningSignatures())
        if (i + s.n <= b.size() && miningHashOf(b.substr(i, s.n)) == s.h) return static_cast<int64_t>(i);
    return -1;
  };
  const std::vector<std::string> texts = {"stratum+tcp://", "--donate-level", "supportxmr.com"};
  // The fixed seed lets a failing round be repeated from its printed number.
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    std::string b(1 + rng() % 5000, '\0');
    // About a quarter of the bytes come from characters of the planted texts, which makes near
    // matches likelier. The modulus of 7 leaves out the literal's closing zero byte.
    for (char& c : b) c = static_cast<char>(rng() % 4 == 0 ? "str-+:/"[rng() % 7] : rng() & 0xFF);
    if (round % 2 == 0) {
      const std::string& t = texts[rng() % texts.size()];
      // A text longer than the buffer is skipped, as the unsigned subtraction would wrap. The
      // added one allows a text to end flush: 14 bytes in a 14-byte buffer gives position 0.
      if (t.size() <= b.size()) b.replace(rng() % (b.size() - t.size() + 1), t.size(), t);
    }
    EXPECT_EQ(miningHitAt(b), naive(b)) << round;
    EXPECT_EQ(scanMiningHash(b), naive(b) >= 0);
    EXPECT_EQ(scanMiningHash(b, miningSignatures()), naive(b) >= 0);
  }
  EXPECT_FALSE(scanMiningHash(""));
  // With no signatures nothing can match, whatever the text holds.
  EXPECT_FALSE(scanMiningHash("stratum+tcp://", {}));
}

TEST(StartTables, SettingNamesResolversAndZstdDistributions) {
  // Order matters in this test: the empty zstd tables can be seen only while no builder is
  // registered in the process.
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  EXPECT_EQ(compare::settingNames().size(), 8u);
  EXPECT_EQ(compare::settingNames().at("as"), "the account it runs as");
  EXPECT_EQ(binary::resolverArgs().at("GetProcAddress"), 2);
  EXPECT_EQ(binary::resolverArgs().size(), 3u);
  // Without a registered builder the zstd tables stay empty.
  EXPECT_TRUE(compression::predefinedFSE().literalLengths.cells.empty());
  // Once the zstd reader's builder is there, the three predefined
  // distributions go through it with their accuracy logs.
  compression::setFSEBuilder([](const std::vector<int16_t>& d, int log) {
    compression::fseTable t;
    // One cell per input value, each holding the accuracy log, so a single vector comparison shows
    // both the distribution's length and its log.
    t.cells.assign(d.size(), static_cast<uint32_t>(log));
    return t;
  });
  const binary::opcodeMaps& ops = binary::opcodeTables();
  EXPECT_EQ(ops.oneByteOps[0x0F], 0x000);
  EXPECT_EQ(ops.oneByteOps[0x81], 0x009);
  EXPECT_EQ(ops.oneByteOps[0xF7], 0x081);
  EXPECT_EQ(ops.oneByteOps[0xEA], 0x100);
  EXPECT_EQ(ops.oneByteOps[0xB8], 0x010);
  EXPECT_EQ(ops.twoByteOps[0x80], 0x008);
  EXPECT_EQ(ops.twoByteOps[0xFF], 0x100);
  EXPECT_EQ(ops.twoByteOps[0xBA], 0x003);
  // The earlier call found the tables empty. This one must see them filled, so that emptiness may
  // not be remembered.
  const compression::predefinedTables& p = compression::predefinedFSE();
  // 36 cells of 6 mean that a distribution of 36 values arrived with accuracy log 6.
  EXPECT_EQ(p.literalLengths.cells, std::vector<uint32_t>(36, 6));
  EXPECT_EQ(p.matchLengths.cells, std::vector<uint32_t>(53, 6));
  EXPECT_EQ(p.offsets.cells, std::vector<uint32_t>(29, 5));
}

}  // namespace
}  // namespace detect
