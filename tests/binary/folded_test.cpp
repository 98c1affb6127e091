// FoldedRead against ReadBinary and CodePowers: what the one read finds on
// its way must be what the separate reads find, whatever the pieces.
#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/binary.h"
#include "binary/elf.h"
#include "calls_fixture.h"
#include "platform/cursor.h"
#include "platform/digest.h"

namespace binary {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KELT_TEST_DATA) + "/binary/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The bytes of data handed over front to back in pieces of one size, with
// the digest of the file they go into; it ends short, as a file cut while
// it is read, once it reaches upTo.
class piecesPass final : public OnePass {
 public:
  piecesPass(std::string_view data, size_t piece, size_t upTo = SIZE_MAX)
      : data_(data.substr(0, std::min(upTo, data.size()))), piece_(piece) {}
  bool ReadTo(uint64_t end, const Piece& each) override {
    while (off_ < end && off_ < full_) {
      if (off_ >= data_.size()) return false;
      // Each piece is a fresh copy, so a view kept past its time shows.
      held_.assign(data_.substr(off_, piece_));
      if (each) {
        each(off_, held_, &digest_);
      } else {
        digest_.Update(held_);
      }
      off_ += held_.size();
    }
    return true;
  }
  void claim(size_t full) { full_ = full; }
  std::string digest() { return digest_.FinishHex(); }

 private:
  std::string_view data_;
  size_t piece_;
  size_t off_ = 0;
  size_t full_ = SIZE_MAX;
  std::string held_;
  platform::Hasher digest_;
};

void expectSameBinary(const binaryFacts& got, const binaryFacts& want) {
  ASSERT_EQ(got.sections.size(), want.sections.size());
  for (size_t i = 0; i < want.sections.size(); ++i) {
    EXPECT_EQ(got.sections[i].Name, want.sections[i].Name);
    EXPECT_EQ(got.sections[i].SHA256, want.sections[i].SHA256) << want.sections[i].Name;
    EXPECT_EQ(got.sections[i].Size, want.sections[i].Size) << want.sections[i].Name;
  }
  EXPECT_EQ(got.powers, want.powers);
  EXPECT_EQ(got.unread, want.unread);
  EXPECT_EQ(got.compiled, want.compiled);
  EXPECT_EQ(got.stoppedPartWay, want.stoppedPartWay);
}

void expectSameCode(const codeFacts& got, const codeFacts& want) {
  EXPECT_EQ(got.called.ok, want.called.ok);
  EXPECT_EQ(got.called.counts, want.called.counts);
  EXPECT_EQ(got.lookedUp.ok, want.lookedUp.ok);
  EXPECT_EQ(got.lookedUp.powers, want.lookedUp.powers);
}

// Runs a FoldedRead of data in pieces of each size and checks it against
// the separate reads; false when it plans none.
bool foldsAsSeparateReads(const std::string& data, const std::string& what) {
  platform::StringReader r(data);
  const int64_t size = static_cast<int64_t>(data.size());
  const binaryFacts bin = ReadBinary(r, size);
  const codeFacts code = CodePowers(r, size);
  bool planned = false;
  for (size_t piece : {size_t{1} << 20, size_t{4096}, size_t{1000}, size_t{61}}) {
    SCOPED_TRACE(what + " in pieces of " + std::to_string(piece));
    auto folded = FoldedRead::Plan(r);
    if (!folded) continue;
    planned = true;
    piecesPass pass(data, piece);
    EXPECT_TRUE(folded->Run(pass));
    expectSameBinary(folded->Bin, bin);
    if (folded->Code) expectSameCode(*folded->Code, code);
    // Hashed beside the sections, the file's own digest is still its bytes'.
    EXPECT_EQ(pass.digest(), platform::Sha256Hex(data));
  }
  return planned;
}

TEST(FoldedRead, FindsWhatTheSeparateReadsFind) {
  struct {
    const char* name;
    bool walked;  // the code is walked on the way
  } cases[] = {
      {"calls/calls-x86_64", true},      {"calls/tail-x86_64-nopie", true}, {"calls/own.so", true},
      {"calls/pltgot-1", true},          {"powers", true},                  {"static", true},
      {"debug", true},                   {"debug-zlib", true},              {"debug-zlib-gnu", true},
      {"debug-zstd", true},              {"hello-i686", false},             {"hello-aarch64", false},
  };
  for (const auto& c : cases) {
    const std::string data = fixture(c.name);
    ASSERT_FALSE(data.empty()) << c.name;
    EXPECT_TRUE(foldsAsSeparateReads(data, c.name)) << c.name;
    platform::StringReader r(data);
    auto folded = FoldedRead::Plan(r);
    ASSERT_TRUE(folded);
    piecesPass pass(data, 4096);
    ASSERT_TRUE(folded->Run(pass));
    EXPECT_EQ(folded->Code.has_value(), c.walked) << c.name;
  }
  // The fixture the counts rest on does count and look up on the way.
  const std::string calls = fixture("calls/calls-x86_64");
  platform::StringReader r(calls);
  auto folded = FoldedRead::Plan(r);
  ASSERT_TRUE(folded);
  piecesPass pass(calls, 4096);
  ASSERT_TRUE(folded->Run(pass));
  ASSERT_TRUE(folded->Code);
  EXPECT_TRUE(folded->Code->called.ok);
  EXPECT_TRUE(folded->Code->lookedUp.ok);
}

// The section header of index i in a 64-bit little-endian ELF file.
size_t headerAt(const std::string& data, uint32_t i) {
  return static_cast<size_t>(platform::LoadU64LE(data, 40)) + size_t{i} * platform::LoadU16LE(data, 58);
}
const elf::SectionHeader* named(const elf::File& f, std::string_view name, uint32_t* index) {
  for (uint32_t i = 0; i < f.sections.size(); ++i) {
    if (f.sections[i].name == name) {
      *index = i;
      return &f.sections[i];
    }
  }
  return nullptr;
}
void put64(std::string& data, size_t at, uint64_t v) {
  for (int k = 0; k < 8; ++k) data[at + k] = static_cast<char>(v >> (8 * k));
}

TEST(FoldedRead, SectionsThatLieAboutTheFile) {
  const std::string base = fixture("calls/calls-x86_64");
  platform::StringReader br(base);
  auto f = elf::Read(br);
  ASSERT_TRUE(f);
  uint32_t text = 0, fini = 0, comment = 0, rodata = 0;
  ASSERT_TRUE(named(*f, ".text", &text) && named(*f, ".fini", &fini) && named(*f, ".comment", &comment) &&
              named(*f, ".rodata", &rodata));
  const uint64_t textOffset = f->sections[text].offset, size = base.size();

  struct {
    const char* name;
    bool planned;
    std::function<void(std::string&)> change;
  } cases[] = {
      // Past the end: the digest covers what the file holds.
      {"a section runs past the end", true, [&](std::string& d) { put64(d, headerAt(d, comment) + 32, size); }},
      {"a section starts past the end", true, [&](std::string& d) { put64(d, headerAt(d, comment) + 24, size + 10); }},
      // Over other sections, the code among them.
      {"sections lie over the code", true,
       [&](std::string& d) {
         put64(d, headerAt(d, comment) + 24, textOffset);
         put64(d, headerAt(d, rodata) + 24, textOffset + 3);
       }},
      {"code sections lie over each other", true, [&](std::string& d) { put64(d, headerAt(d, fini) + 24, textOffset); }},
      // More than the file in all: read as before.
      {"a section claims the whole file", false, [&](std::string& d) {
         put64(d, headerAt(d, comment) + 24, 0);
         put64(d, headerAt(d, comment) + 32, size);
       }},
      {"the file is cut short", false, [&](std::string& d) { d.resize(d.size() - 100); }},
  };
  for (const auto& c : cases) {
    std::string data = base;
    c.change(data);
    EXPECT_EQ(foldsAsSeparateReads(data, c.name), c.planned) << c.name;
  }
  // Overlaps past what one read hashes at once are no plan either.
  std::string deep = base;
  for (uint32_t i = 1; i < f->sections.size(); ++i) {
    put64(deep, headerAt(deep, i) + 24, textOffset);
    put64(deep, headerAt(deep, i) + 32, 16);
  }
  platform::StringReader dr(deep);
  EXPECT_FALSE(FoldedRead::Plan(dr));
}

void put32(std::string& data, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) data[at + k] = static_cast<char>(v >> (8 * k));
}

// The imports come from the walk's read of the dynamic symbol table where
// it has one: damaged tables must still give what a read of them apart
// gives.
TEST(FoldedRead, ImportsAsTheTablesReadApartGive) {
  const std::string base = fixture("powers");
  platform::StringReader br(base);
  auto f = elf::Read(br);
  ASSERT_TRUE(f);
  uint32_t dynsym = 0, dynstr = 0;
  ASSERT_TRUE(named(*f, ".dynsym", &dynsym) && named(*f, ".dynstr", &dynstr));
  const uint64_t size = base.size();
  const uint32_t count = static_cast<uint32_t>(f->sections.size());
  const uint64_t symSize = f->sections[dynsym].size;
  enum { kNamed, kUnnamed, kUnread };
  struct {
    const char* name;
    int imports;  // powers from named imports, imports without names, or none read
    std::function<void(std::string&)> change;
  } cases[] = {
      {"whole tables", kNamed, [](std::string&) {}},
      {"symbols not whole entries", kUnread, [&](std::string& d) { put64(d, headerAt(d, dynsym) + 32, symSize - 1); }},
      {"an empty symbol table", kUnread, [&](std::string& d) { put64(d, headerAt(d, dynsym) + 32, 0); }},
      {"symbols past the end", kUnread, [&](std::string& d) { put64(d, headerAt(d, dynsym) + 24, size - 10); }},
      {"no dynamic symbol table", kUnread, [&](std::string& d) { put32(d, headerAt(d, dynsym) + 4, 1); }},
      {"string table link out of range", kUnread, [&](std::string& d) { put32(d, headerAt(d, dynsym) + 40, count + 3); }},
      {"strings cut at the end", kUnnamed, [&](std::string& d) { put64(d, headerAt(d, dynstr) + 24, size - 4); }},
      {"strings past the end", kUnnamed, [&](std::string& d) { put64(d, headerAt(d, dynstr) + 24, size + 10); }},
      {"strings without bytes", kUnnamed, [&](std::string& d) { put32(d, headerAt(d, dynstr) + 4, elf::kSectionNoBits); }},
      {"strings said to be compressed", kUnnamed,
       [&](std::string& d) { put64(d, headerAt(d, dynstr) + 8, f->sections[dynstr].flags | elf::kFlagCompressed); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = base;
    c.change(data);
    EXPECT_TRUE(foldsAsSeparateReads(data, c.name));
    platform::StringReader r(data);
    const binaryFacts bin = ReadBinary(r, static_cast<int64_t>(data.size()));
    const bool unread = std::find(bin.unread.begin(), bin.unread.end(), "elf:imports") != bin.unread.end();
    EXPECT_EQ(unread, c.imports == kUnread);
    EXPECT_EQ(!bin.powers.empty(), c.imports == kNamed);
  }
}

TEST(FoldedRead, AReadThatEndsShortIsNoAnswer) {
  const std::string data = fixture("calls/calls-x86_64");
  platform::StringReader r(data);
  // Cut before, inside and after the code, as a file that shrinks while
  // it is read.
  for (size_t upTo : {size_t{100}, data.size() / 2, data.size() - 1}) {
    auto folded = FoldedRead::Plan(r);
    ASSERT_TRUE(folded);
    piecesPass pass(data, 4096, upTo);
    EXPECT_FALSE(folded->Run(pass)) << upTo;
  }
}

TEST(FoldedRead, LayoutTellsCopiesFromOtherFiles) {
  const std::string a = fixture("calls/calls-x86_64"), b = fixture("calls/system-1");
  std::string patched = a;
  patched[patched.size() / 2] ^= 1;
  platform::StringReader ra(a), rb(b), rp(patched);
  auto fa = FoldedRead::Plan(ra), fb = FoldedRead::Plan(rb), fp = FoldedRead::Plan(rp);
  ASSERT_TRUE(fa && fb && fp);
  EXPECT_NE(fa->Layout(), fb->Layout());
  // A byte changed in a section keeps the layout: the digest, not the
  // layout, says whether kept facts are this file's.
  EXPECT_EQ(fa->Layout(), fp->Layout());
}

}  // namespace
}  // namespace binary
