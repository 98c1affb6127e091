// Compiled files whose tables lie: counting and lookups come to an end
// (loops bounded by the tables they index, not by the values that lie),
// read inside their buffers and stay within the file's read budget.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binary/binary.h"
#include "binary/calls_fixture.h"
#include "binary/callsites.h"
#include "binary/init.h"
#include "binary/source.h"
#include "detect/init.h"
#include "platform/reader.h"
#include "support/bytes.h"

namespace binary {
namespace {

using testsupport::put16;
using testsupport::put32;
using testsupport::put64;

std::string fixture(const std::string& name) { return testing::callsFixture(name); }

uint64_t get64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[at + k]);
  return v;
}

// Counting and lookups on bytes; the joint call the walk makes must give
// the same, also where the read budget runs out.
struct run {
  calledFacts called;
  lookedUpFacts looked;
};
run both(const std::string& bytes) {
  detect::Init();
  Init();
  platform::StringReader r(bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  run out{CalledPowers(r, size), LookedUpPowers(r, size)};
  const codeFacts joint = CodePowers(r, size);
  EXPECT_EQ(joint.called.ok, out.called.ok);
  EXPECT_EQ(joint.called.counts, out.called.counts);
  EXPECT_EQ(joint.lookedUp.ok, out.looked.ok);
  EXPECT_EQ(joint.lookedUp.powers, out.looked.powers);
  return out;
}

TEST(HostileMacho, HugePointerSectionsEndAtTheIndirectTable) {
  std::string b = fixture("macho-x86_64");
  ASSERT_FALSE(b.empty());
  // Every pointer section header (found by its 16-byte name) claims 2^62 bytes.
  int patched = 0;
  for (const char* name : {"__got", "__la_symbol_ptr", "__stubs"}) {
    std::string field(16, '\0');
    std::memcpy(field.data(), name, std::strlen(name));
    for (size_t at = b.find(field); at != std::string::npos && at + 80 <= b.size(); at = b.find(field, at + 1)) {
      put64(b, at + 40, uint64_t{1} << 62);
      ++patched;
    }
  }
  ASSERT_GE(patched, 2);
  auto r = both(b);
  EXPECT_TRUE(r.called.ok);
}

TEST(HostileMips, LyingDynamicValuesStayInsideTheGot) {
  std::string b = fixture("calls-mips");
  ASSERT_FALSE(b.empty());
  // Big-endian 32-bit dynamic entries: tag, value.
  auto be32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(b[at])} << 24 | uint32_t{static_cast<uint8_t>(b[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(b[at + 2])} << 8 | static_cast<uint8_t>(b[at + 3]);
  };
  auto setBE32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * (3 - k)));
  };
  struct lie {
    uint32_t localGotno, gotsym, symtabno;
  };
  for (lie l : {lie{0xFFFFFFF0, 0, 0xFFFFFFFF}, lie{0, 1, 0xFFFFFFFF}, lie{0x7FFFFFFF, 0x10, 0x20},
                lie{0, 0xFFFFFFFE, 0xFFFFFFFF}}) {
    std::string lied = b;
    int found = 0;
    for (size_t at = 0; at + 8 <= lied.size(); at += 4) {
      uint32_t tag = be32(at);
      uint32_t* v = tag == 0x7000000A ? &l.localGotno : tag == 0x70000013 ? &l.gotsym : tag == 0x70000011 ? &l.symtabno : nullptr;
      if (!v) continue;
      std::swap(b, lied);
      setBE32(at + 4, *v);
      std::swap(b, lied);
      ++found;
    }
    ASSERT_GE(found, 3);
    both(lied);
  }
}

TEST(HostileElf, OverlappingCodeSectionsStayWithinTheReadBudget) {
  std::string b = fixture("calls-x86_64");
  ASSERT_FALSE(b.empty());
  const uint64_t shoff = get64(b, 0x28);
  const uint16_t shentsize = static_cast<uint16_t>(static_cast<uint8_t>(b[0x3A]) | static_cast<uint8_t>(b[0x3B]) << 8);
  const uint16_t shnum = static_cast<uint16_t>(static_cast<uint8_t>(b[0x3C]) | static_cast<uint8_t>(b[0x3D]) << 8);
  ASSERT_EQ(shentsize, 64);
  // Every section but the names and the dynamic tables becomes code over the whole file.
  for (uint16_t i = 1; i < shnum; ++i) {
    size_t h = shoff + 64 * i;
    uint32_t type = static_cast<uint8_t>(b[h + 4]);
    if (type == 3 || type == 11 || type == 4 || type == 9 || type == 6) continue;
    put32(b, h + 4, 1);
    put64(b, h + 8, 0x6);  // alloc, exec
    put64(b, h + 24, 0);
    put64(b, h + 32, b.size());
  }
  both(b);
}

// Counts the bytes fetched from the file beneath a Source.
class countingReader final : public platform::ReaderAt {
 public:
  explicit countingReader(std::string_view d) : r_(d) {}
  int64_t Size() const override { return r_.Size(); }
  platform::Result<size_t> ReadAt(char* buf, size_t n, int64_t off) const override {
    auto k = r_.ReadAt(buf, n, off);
    if (k) fetched += *k;
    return k;
  }
  mutable uint64_t fetched = 0;

 private:
  platform::StringReader r_;
};

TEST(HostileReads, SmallReadsThatJumpToAndFroStayWithinABudget) {
  // Two small reads far apart, over and over: the read-ahead window must
  // neither hand out stale bytes nor fetch the file again and again.
  std::string b(1 << 20, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + (i >> 12));
  countingReader r(b);
  Source src(r);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t off = (i % 2) ? b.size() - 100 - i % 7 : i % 13;
    ASSERT_EQ(src.Read(off, 7), b.substr(off, 7)) << i;
  }
  EXPECT_LE(r.fetched, 2 * kBudgetPerByte * b.size());
  // A read across the end of the window comes back whole.
  Source again(r);
  ASSERT_EQ(again.Read(10, 5), b.substr(10, 5));
  ASSERT_EQ(again.Read(256 * 1024 - 3, 9), b.substr(256 * 1024 - 3, 9));
}

TEST(HostileReads, BytesInMemoryAreReadAsThoughCopied) {
  // A Source over a reader that can lend views of its bytes gives the same
  // reads, streams, budget and cut as over one that only copies them, in a
  // window of a larger buffer as over the whole.
  std::string b(700 * 1024, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + (i >> 9));
  platform::StringReader whole(b);
  platform::SectionReader window(whole, 1000, static_cast<int64_t>(b.size()) - 5000);
  const std::string inWindow = b.substr(1000, b.size() - 5000);
  countingReader copying(inWindow);
  ASSERT_TRUE(window.View(10, 0));
  ASSERT_FALSE(copying.View(10, 0));
  Source lent(window), copied(copying);
  auto streamed = [](Source& s, uint64_t off, uint64_t n) {
    std::string out;
    uint64_t k = s.Stream(off, n, [&](std::string_view d) {
      out.append(d);
      return true;
    });
    EXPECT_EQ(k, out.size());
    return out;
  };
  struct {
    uint64_t off, n;
  } const reads[] = {{0, 16}, {5, 300 * 1024}, {inWindow.size() - 3, 10}, {inWindow.size(), 4}, {123, 0}};
  // Round after round until the budget is spent, so the cut comes at the
  // same read on both sides.
  for (int round = 0; round < 6; ++round) {
    for (const auto& r : reads) {
      ASSERT_EQ(lent.Read(r.off, r.n), copied.Read(r.off, r.n)) << round << " " << r.off;
      ASSERT_EQ(lent.Exact(r.off, r.n), copied.Exact(r.off, r.n)) << round << " " << r.off;
      ASSERT_EQ(streamed(lent, r.off, r.n), streamed(copied, r.off, r.n)) << round << " " << r.off;
      ASSERT_EQ(lent.Left(), copied.Left()) << round << " " << r.off;
      ASSERT_EQ(lent.Cut(), copied.Cut()) << round << " " << r.off;
    }
  }
  EXPECT_TRUE(lent.Cut());
  EXPECT_EQ(streamed(lent, 0, inWindow.size()).size(), 0u);
}

// A PE32+ image with one section at RVA 0x1000 holding data, made here;
// by default the section is code (execute, read).
std::string peImage(const std::string& data, uint32_t importRVA, uint32_t importSize, uint32_t flags = 0x60000020) {
  std::string b(0x200, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  std::memcpy(b.data() + 0x40, "PE\0\0", 4);
  put16(b, 0x44, 0x8664);
  put16(b, 0x46, 1);
  put16(b, 0x54, 240);
  put16(b, 0x56, 0x22);
  const size_t opt = 0x58;
  put16(b, opt, 0x20B);
  put64(b, opt + 24, 0x140000000);
  put32(b, opt + 32, 0x1000);
  put32(b, opt + 36, 0x200);
  put32(b, opt + 108, 16);
  put32(b, opt + 112 + 8, importRVA);
  put32(b, opt + 112 + 12, importSize);
  const size_t sec = opt + 240;
  std::memcpy(b.data() + sec, ".idata", 6);
  put32(b, sec + 8, static_cast<uint32_t>(data.size()));
  put32(b, sec + 12, 0x1000);
  put32(b, sec + 16, static_cast<uint32_t>(data.size()));
  put32(b, sec + 20, 0x200);
  put32(b, sec + 36, flags);
  return b + data;
}

TEST(HostilePE, MillionDescriptorsOverOneThunkList) {
  // The list and its names first, then a million descriptors all pointing at it.
  const uint32_t base = 0x1000;
  std::string data(8 * 4097 + 32, '\0');
  const uint32_t nameRVA = base + 8 * 4097;
  std::memcpy(data.data() + 8 * 4097 + 2, "CreateProcessA", 14);
  for (int k = 0; k < 4096; ++k) put64(data, 8 * k, nameRVA);
  const uint32_t dirRVA = base + static_cast<uint32_t>(data.size());
  const size_t descriptors = 1000000;
  std::string dir(20 * descriptors, '\0');
  for (size_t d = 0; d < descriptors; ++d) {
    put32(dir, 20 * d, base);
    put32(dir, 20 * d + 16, base);
  }
  data += dir;
  std::string b = peImage(data, dirRVA, static_cast<uint32_t>(dir.size()), 0x40000040);
  both(b);
  platform::StringReader reader(b);
  auto f = pe::Read(reader);
  ASSERT_TRUE(f) << f.error().message();
  binary::Source src(reader);
  binary::peSections sections(src, *f);
  EXPECT_EQ(binary::peImportSlots(sections, *f, f->imageBase).size(), 4096u);
}

TEST(HostilePE, ThunkListsStopAt4096Names) {
  const uint32_t base = 0x1000;
  const int thunks = 5000;
  std::string data(8 * (thunks + 1), '\0');
  for (int k = 0; k < thunks; ++k) {
    put64(data, 8 * k, base + data.size());
    data += std::string(2, '\0') + "f" + std::to_string(k) + std::string(1, '\0');
  }
  const uint32_t dirRVA = base + static_cast<uint32_t>(data.size());
  std::string dir(40, '\0');
  put32(dir, 0, base);
  put32(dir, 16, base);
  data += dir;
  std::string b = peImage(data, dirRVA, 40);
  platform::StringReader reader(b);
  auto f = pe::Read(reader);
  ASSERT_TRUE(f) << f.error().message();
  binary::Source src(reader);
  binary::peSections sections(src, *f);
  auto slots = binary::peImportSlots(sections, *f, f->imageBase);
  EXPECT_EQ(slots.size(), 4096u);
  EXPECT_EQ(slots[0x140000000 + base], "f0");
  EXPECT_EQ(slots.count(0x140000000 + base + 8 * 4096), 0u);
}

}  // namespace
}  // namespace binary
