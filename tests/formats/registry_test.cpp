/*
 * Exercises the registry that maps name suffixes to container openers and compression names to
 * stream decoders. Most tests register an opener under a made-up suffix, run it over an inventory
 * that already holds the container's own entry, then check the entries added and the reasons left
 * in Sealed. No test takes its registration back, so each uses suffixes of its own, and tests of
 * the built-in readers call RegisterReaders first. The rest compare the suffix tests with a
 * lower-cased copy and check that a file held in memory replaces the one on disk for one thread
 * only.
 */
#include "formats/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "archive/register.h"
#include "formats/containers_fixture.h"
#include "formats/identify.h"
#include "platform/cursor.h"
#include "platform/digest.h"

namespace {

using kelt_test::find;
using kelt_test::sealedOf;
using kelt_test::withOwnEntry;
using kelt_test::LimitsGuard;

// The returned opener owns a copy of the list and ignores the path it is given, so tests can open
// containers that do not exist on disk.
formats::ContainerOpener fixedOpener(std::vector<formats::Member> members) {
  return [members](const std::string&) -> platform::Result<std::vector<formats::Member>> { return members; };
}

// A member whose bytes are held in memory.
formats::Member memberOf(std::string name, std::shared_ptr<std::string> bytes) {
  formats::Member m;
  m.Name = std::move(name);
  m.Size = static_cast<int64_t>(bytes->size());
  // Capturing the shared pointer keeps the bytes alive for as long as the member can be opened,
  // even after the test's own pointer is gone. Each call makes a new reader, so a member can be
  // read more than once.
  m.Open = [bytes]() -> platform::Result<formats::ReadCloser> {
    return formats::ReadCloser(new platform::StringReader(*bytes));
  };
  return m;
}

TEST(Registry, SuffixesAreStoredLowerCaseAndMatchAnyCase) {
  int calls = 0;
  formats::RegisterContainer(".TSTCASE", [&](const std::string&) -> platform::Result<std::vector<formats::Member>> {
    ++calls;
    return std::vector<formats::Member>{};
  });
  // Registered in capitals, then looked up in three spellings; the count of 3 afterwards proves
  // that each lookup reached this very opener.
  for (const char* path : {"dir/X.TSTCASE", "x.tstcase", "x.TstCase"}) {
    auto opener = formats::containerFor(path);
    ASSERT_TRUE(opener) << path;
    (void)(*opener)(path);
  }
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(formats::containerFor("x.tstcase.bak"));
  // Names that end as a suffix does but for one byte, or only in part.
  for (const char* path : {"", "e", "x.tstcasf", "x.tstcas", "tstcase", "x.tstcase/", "x.tstcase\xC3\xA9"}) {
    EXPECT_FALSE(formats::containerFor(path)) << path;
  }
  // A suffix that is not ASCII, met in a name of either case.
  formats::RegisterContainer(".\xC3\x89T\xC3\x89", fixedOpener({}));
  // The two letters differ only in their second byte, 0x89 against 0xC9's lower form 0xA9, so
  // lowering ASCII letters alone would miss this match.
  EXPECT_TRUE(formats::containerFor("a.\xC3\xA9t\xC3\xA9"));
  EXPECT_TRUE(formats::containerFor("A.\xC3\x89T\xC3\x89"));
  EXPECT_FALSE(formats::containerFor("a.\xC3\xA9t"));
}

TEST(Registry, LaterRegistrationWins) {
  formats::RegisterContainer(".tstwin", fixedOpener({}));
  // The second opener fails on purpose: its message identifies it, whereas the first would have
  // returned an empty list.
  formats::RegisterContainer(".tstwin", [](const std::string&) -> platform::Result<std::vector<formats::Member>> {
    return platform::Fail("second");
  });
  auto got = (*formats::containerFor("a.tstwin"))("a.tstwin");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "second");
}

TEST(Registry, DecoderLookupIsExactAndCaseInsensitive) {
  archive::RegisterReaders();
  EXPECT_TRUE(formats::decoderFor("xz"));
  EXPECT_TRUE(formats::decoderFor("XZ"));
  // Neither an empty name nor a mere prefix of "xz" may find a decoder; the whole name has to
  // match.
  EXPECT_FALSE(formats::decoderFor(""));
  EXPECT_FALSE(formats::decoderFor("x"));
  EXPECT_FALSE(formats::decoderFor("gzip"));
}

// An empty result means that the suffix names no compression known here. That covers .tar.gz and
// .zip as well as a bare "xz", which has no dot and so no suffix.
TEST(Registry, CompressionBySuffix) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"a.TXZ", "xz"},          {"a.tar.xz", "xz"},       {"a.tar.zst", "zstd"}, {"a.zstd", "zstd"},
      {"a.tzst", "zstd"},       {"a.tar.lz4", "lz4"},     {"a.lzma", "lzma"},    {"a.tar.z", "compress"},
      {"README.Z", "compress"}, {"a.taz", "compress"},    {"a.tar.gz", ""},      {"a.zip", ""},
      {"xz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::compressionOf(c.path), c.name) << c.path;
}

// The suffix tests answer as the lower-cased copy would, for plain ASCII
// names of any case and for names whose other letters lower-case to ASCII
// ones (the Kelvin sign to "k", a dotted capital I to "i") or change length.
TEST(Registry, SuffixTestsAgreeWithTheLowerCasedCopy) {
  const char* names[] = {"",
                         "a",
                         "x.zip",
                         "DIR/X.ZIP",
                         "x.Tar.Gz",
                         "x.tar.gz.bak",
                         ".z",
                         "@[`{.Z",
                         "a.\xE2\x84\xAA",
                         "a.z\xC4\xB0p",
                         "\xC3\x84RCHIV.TAR",
                         "\xE1\xBA\x9E.tgz",
                         "bad \xFF\xFE.ZIP",
                         "x.\xC3\x89"};
  // Includes the empty tail, which every name ends with, tails longer than some names, and
  // "x.zip", which equals a whole name.
  const char* tails[] = {"", "k", ".k", ".zip", "zip", ".tar", ".tar.gz", ".tgz", ".z", "@[`{.z", "x.zip", "\xC3\xA9"};
  for (const char* n : names) {
    const formats::LowerPath p(n);
    const std::string lowered = formats::lowerPath(n);
    for (const char* t : tails) EXPECT_EQ(p.EndsWith(t), formats::endsWith(lowered, t)) << n << " / " << t;
    EXPECT_EQ(p.EndsWithAny({".rar", ".zip", ".k"}), formats::endsWithAny(lowered, {".rar", ".zip", ".k"})) << n;
  }
  // Stated outright because the loop only shows that the two ways agree; both could be wrong
  // together.
  EXPECT_TRUE(formats::LowerPath("a.\xE2\x84\xAA").EndsWith(".k"));
  EXPECT_TRUE(formats::LowerPath("A.Z\xC4\xB0P").EndsWith(".zip"));
}

TEST(Registry, StartUpRegistrationsCoverEveryLaterReader) {
  archive::RegisterReaders();
  for (const char* s : {".appimage", ".a", ".asar", ".cab", ".msi", ".cfb", ".msp", ".crx", ".gem", ".iso", ".rar",
                        ".7z", ".squashfs", ".sqsh", ".sfs", ".snap", ".xar", ".pkg", ".xip"})
    EXPECT_TRUE(formats::containerFor(std::string("x") + s)) << s;
  for (const char* d : {"compress", "lz4", "xz", "lzma", "zstd"}) EXPECT_TRUE(formats::decoderFor(d)) << d;
  // No built-in suffix is registered, so the two never compete.
  for (const char* s : {"x.tar.gz", "x.zip", "x.deb", "x.rpm", "x.cpio", "x.tar"}) EXPECT_FALSE(formats::containerFor(s)) << s;
}

// Every container suffix has its own reader: junk under each name is
// refused by that reader, never by a stand-in.
TEST(Registry, EveryContainerSuffixHasItsReader) {
  archive::RegisterReaders();
  kelt_test::TempDir dir;
  for (const char* name : {"x.cab", "x.rar", "x.msi", "x.cfb", "x.msp", "x.xar", "x.pkg", "x.xip", "x.gem", "x.crx",
                           "x.asar", "x.a", "x.iso"}) {
    // The same junk goes under every name, so only the suffix can decide which reader gets the
    // file.
    dir.write(name, "data.tar.gz");
    auto inv = withOwnEntry(name);
    // True means that an opener was found for the suffix, not that the file could be read; the
    // junk is refused and the call still returns true.
    EXPECT_TRUE(kelt_test::openRegistered(inv, dir / name, name)) << name;
    EXPECT_EQ(sealedOf(inv, name).find("cannot open this format yet"), std::string::npos) << name;
  }
}

TEST(Registry, OpenRegisteredFalseWithoutASuffix) {
  auto inv = withOwnEntry("x.tar.gz");
  // False tells the caller that no opener has this suffix. The path does not exist, and the
  // inventory must keep just the entry it started with.
  EXPECT_FALSE(kelt_test::openRegistered(inv, "/nonexistent/x.tar.gz", "x.tar.gz"));
  EXPECT_EQ(inv.Entries.size(), 1u);
}

TEST(Registry, FaultsBecomeSentences) {
  formats::RegisterContainer(".tstfault", [](const std::string&) -> platform::Result<std::vector<formats::Member>> {
    // Thrown, not returned: an opener that throws must end up as a reason on the container's entry
    // and must not escape to the caller.
    throw platform::ParserFault("index 70 out of range [0,64)");
  });
  auto inv = withOwnEntry("f.tstfault");
  EXPECT_TRUE(kelt_test::openRegistered(inv, "f.tstfault", "f.tstfault"));
  EXPECT_EQ(sealedOf(inv, "f.tstfault"),
            "an opener that failed on this file: a parser fault reading this file: index 70 out of range [0,64)");

  // The same rule for decoders, here with an ordinary exception: safeDecode turns it into a failed
  // result that carries the exception's text after a fixed prefix.
  formats::StreamDecoder bad = [](platform::Reader&) -> platform::Result<formats::ReadCloser> {
    throw std::runtime_error("boom");
  };
  platform::StringReader in("x");
  auto d = formats::safeDecode(bad, in);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "a decoder fault on this stream: boom");
}

TEST(Registry, MemberThatCannotBeOpenedIsListedAndTheRestAreRead) {
  auto good = std::make_shared<std::string>("hello\n");
  formats::Member broken;
  // The backslash is there on purpose: the entry is looked up below as "dir/broken.bin", so member
  // names are stored with forward slashes.
  broken.Name = "dir\\broken.bin";
  broken.Open = []() -> platform::Result<formats::ReadCloser> { return platform::Fail("cab: LZX folders are not read"); };
  formats::Member faulty;
  faulty.Name = "faulty.bin";
  // One member returns an error and this one throws. Both must give the same kind of sentence,
  // with the thrown one also saying that it was a parser fault.
  faulty.Open = []() -> platform::Result<formats::ReadCloser> { throw platform::ParserFault("bad table"); };
  formats::RegisterContainer(".tstmem", fixedOpener({broken, faulty, memberOf("ok.txt", good)}));

  auto inv = withOwnEntry("c.tstmem");
  EXPECT_TRUE(kelt_test::openRegistered(inv, "c.tstmem", "c.tstmem"));
  // The container's own entry plus three members: those that failed are listed too.
  ASSERT_EQ(inv.Entries.size(), 4u);
  const auto* b = find(inv, "dir/broken.bin", "c.tstmem");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Sealed, "this member could not be opened, so nothing in it was checked: cab: LZX folders are not read");
  // Nothing was read, so there is no hash and the size stays 0; a hash here would suggest that the
  // contents had been checked.
  EXPECT_TRUE(b->SHA256.empty());
  EXPECT_EQ(b->Size, 0);
  const auto* f = find(inv, "faulty.bin", "c.tstmem");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Sealed,
            "this member could not be opened, so nothing in it was checked: a parser fault reading this member: bad table");
  const auto* ok = find(inv, "ok.txt", "c.tstmem");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Size, 6);
  EXPECT_FALSE(ok->SHA256.empty());
  // Trouble with single members stays on their own entries and does not seal the container.
  EXPECT_TRUE(sealedOf(inv, "c.tstmem").empty());
}

// A member whose bytes stop with an error is not taken for whole.
TEST(Registry, MemberThatFailsPartWayIsSealed) {
  // Gives five bytes on the first call and an error on the next, so the failure comes after some
  // data has already been taken in.
  struct failing final : platform::Reader {
    int calls = 0;
    platform::Result<size_t> Read(char* buf, size_t n) override {
      if (calls++) return platform::Fail("squashfs: file data ends before its size");
      std::memset(buf, 'a', std::min<size_t>(n, 5));
      return std::min<size_t>(n, 5);
    }
  };
  formats::Member m;
  m.Name = "cut.bin";
  m.Open = []() -> platform::Result<formats::ReadCloser> { return formats::ReadCloser(new failing); };
  formats::RegisterContainer(".tstcut", fixedOpener({m}));
  auto inv = withOwnEntry("c.tstcut");
  EXPECT_TRUE(kelt_test::openRegistered(inv, "c.tstcut", "c.tstcut"));
  const auto* e = find(inv, "cut.bin", "c.tstcut");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Sealed, "this build stopped part way through it, so the rest was not checked");
  // Size and hash describe the bytes that did arrive, the five letters, so only the Sealed text
  // tells that the member is incomplete.
  EXPECT_EQ(e->Size, 5);
  EXPECT_EQ(e->SHA256, platform::Sha256Hex("aaaaa"));
}

TEST(Registry, ContainerLimitIsTestedBeforeEachMember) {
  // Declared before the limit is changed, because readLimits() is shared state and a limit of 10
  // would upset later tests.
  LimitsGuard restore;
  formats::readLimits().Container = 10;
  auto five = std::make_shared<std::string>("12345");
  auto six = std::make_shared<std::string>("123456");
  // 5 + 5 = exactly the limit: the third member is still read; past it
  // (5 + 5 + 6 = 16) the fourth is not.
  formats::RegisterContainer(".tstlim", fixedOpener({memberOf("a", five), memberOf("b", five), memberOf("c", six),
                                                 memberOf("d", five)}));
  auto inv = withOwnEntry("l.tstlim");
  kelt_test::openRegistered(inv, "l.tstlim", "l.tstlim");
  EXPECT_EQ(kelt_test::membersOf(inv, "l.tstlim"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sealedOf(inv, "l.tstlim"), "it unpacks to more than this build reads, so the rest was not checked");

  // Passing the limit only with the last member seals nothing.
  formats::RegisterContainer(".tstlast", fixedOpener({memberOf("a", five), memberOf("b", six)}));
  auto last = withOwnEntry("l.tstlast");
  kelt_test::openRegistered(last, "l.tstlast", "l.tstlast");
  EXPECT_EQ(kelt_test::membersOf(last, "l.tstlast").size(), 2u);
  EXPECT_TRUE(sealedOf(last, "l.tstlast").empty());
}

TEST(Registry, FirstReasonIsKept) {
  inv::Inventory inv;
  inv::Entry member;
  member.Path = "x.zip";
  // A non-empty Archive makes this a member of another container that happens to have the same
  // path. It comes first so that a search by path alone would pick the wrong entry.
  member.Archive = "outer.tar";
  inv.Entries.push_back(member);
  inv::Entry own;
  own.Path = "x.zip";
  inv.Entries.push_back(own);
  formats::markSealed(inv, "x.zip", "first");
  formats::markSealed(inv, "x.zip", "second");
  EXPECT_TRUE(inv.Entries[0].Sealed.empty());  // a member is never the container's own entry
  EXPECT_EQ(inv.Entries[1].Sealed, "first");
  // An unknown path must not create an entry; the count stays at two.
  formats::markSealed(inv, "absent", "nothing happens");
  EXPECT_EQ(inv.Entries.size(), 2u);
}

}  // namespace

namespace {

// Everything a FileSource gives front to back.
std::string readThrough(formats::FileSource& f) {
  std::string out;
  // Smaller than the texts read here, so reading has to continue from where the last call stopped.
  char buf[5];
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    // A failed read ends the loop just as the end of the data does, and what was read so far is
    // returned.
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace

TEST(Registry, AFileHeldByThisThreadIsServedFromItsBytes) {
  kelt_test::TempDir dir;
  dir.write("a.bin", "bytes on disk");
  dir.write("b.bin", "other file");
  const std::string path = dir / "a.bin";
  const std::string held = "bytes held, not on disk";
  {
    // Held and stored text differ in content and length, 23 bytes against 13, so each check below
    // shows which of the two was served. The override lasts until the end of this block.
    formats::HeldFile h(path, held, 0100755);
    auto f = formats::FileSource::Open(path);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ((*f)->Size(), static_cast<int64_t>(held.size()));
    EXPECT_EQ((*f)->Mode(), 0100755u);
    // Ranges are clipped, not refused: 100 bytes from offset 6 give the 17 that remain. A start at
    // the end, a negative start and a zero length all succeed with nothing.
    struct {
      int64_t off;
      size_t n;
      std::string_view want;
    } const cases[] = {
        {0, 5, "bytes"}, {6, 100, "held, not on disk"}, {static_cast<int64_t>(held.size()) - 1, 9, "k"},
        {static_cast<int64_t>(held.size()), 4, ""}, {-1, 4, ""}, {3, 0, ""},
    };
    for (const auto& c : cases) {
      std::string buf(c.n, '\0');
      auto got = (*f)->ReadAt(buf.data(), c.n, c.off);
      ASSERT_TRUE(got);
      EXPECT_EQ(buf.substr(0, *got), c.want) << c.off;
      // View must give the same range as ReadAt for held bytes. For the file on disk further down
      // it gives no view, so callers need ReadAt as the other way.
      auto view = (*f)->View(c.n, c.off);
      ASSERT_TRUE(view) << c.off;
      EXPECT_EQ(*view, c.want) << c.off;
    }
    EXPECT_EQ(readThrough(**f), held);
    // Only exactly that path, and only on this thread, reads the held bytes.
    auto other = formats::FileSource::Open(dir / "b.bin");
    ASSERT_TRUE(other);
    EXPECT_EQ(readThrough(**other), "other file");
    EXPECT_FALSE((*other)->View(4, 0));
    std::string elsewhere;
    // Runs while the override is still in force here, so it shows that another thread sees the
    // disk. Joining first makes it sound to read the captured string afterwards.
    std::thread([&] {
      if (auto g = formats::FileSource::Open(path)) elsewhere = readThrough(**g);
    }).join();
    EXPECT_EQ(elsewhere, "bytes on disk");
  }
  // Opened after the block has ended, so the same path must lead back to the file on disk.
  auto after = formats::FileSource::Open(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(readThrough(**after), "bytes on disk");
}
