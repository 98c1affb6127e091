// The entry analysis pipeline: turns the bytes of one file on disk, or of
// one container member, into its entry. The content goes once through the
// digest and the streaming scanner; text of at most 8 MiB then goes through
// the second-pass detectors; files on disk are also identified, checked as
// data, tested for a signature, read as compiled code and, with unpacking
// on, offered to the container readers.

#include <malloc.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "binary/binary.h"
#include "binary/sign.h"
#include "detect/buildrun.h"
#include "detect/capscan.h"
#include "detect/deobfuscate.h"
#include "detect/depsource.h"
#include "detect/docmention.h"
#include "detect/gaps_rules.h"
#include "detect/manifest.h"
#include "detect/splitcall.h"
#include "compress/allowance.h"
#include "compress/compress.h"
#include "formats/identify.h"
#include "formats/registry.h"
#include "formats/unpack.h"
#include "inv/inventory.h"
#include "media/media.h"
#include "platform/digest.h"
#include "platform/screen.h"
#include "walk/pipeline.h"
#include "walk/walk.h"

namespace walk {

namespace {

constexpr size_t kHead = 8192;
constexpr int64_t kTextLimit = int64_t{8} << 20;
constexpr int64_t kDataFileLimit = int64_t{128} << 20;
constexpr int64_t kHeldLimit = int64_t{64} << 20;
constexpr size_t kMemberChunk = 32 * 1024;
// A gzip file held in memory may come in other pieces than its stream's
// only where the scan's counts cannot tell.
static_assert(compression::kPiecesAsideUpTo <= static_cast<size_t>(detect::kCountLimit));
// Files on disk are read in larger chunks; the results never depend on it.
constexpr size_t kFileChunk = 256 * 1024;
// A content of at most this size kept whole has its digest taken beside
// other files' (FileReading): the second buffer a worker keeps for one is
// this large, so taking digests two at a time adds at most this much to
// what a worker holds.
constexpr int64_t kPairedLimit = int64_t{1} << 20;
// Below this a compiled file's sections are hashed from the kept content:
// the few bytes to hash cost less than the reads that plan a folded read.
constexpr int64_t kFoldedFrom = 64 * 1024;
constexpr size_t kMinifiedLine = 5000;

constexpr char kFoundNothingInside[] = "this build read it as a container and found nothing inside";
constexpr char kMemberCut[] = "it is larger than this build reads in one member, so only the first part was checked";
constexpr char kNestedShut[] = "it is an archive inside another one, and its own members were not opened";

// A member held for the detectors stays in its worker's buffer for the next
// member up to this size; a larger one gives its memory back.
constexpr size_t kKeptMember = size_t{1} << 20;

// What held members take past kKeptMember comes from one allowance, so
// workers that all meet large members at once hold about this much of them
// together rather than up to kHeldLimit each. One member may always be
// held whole: a worker waits only while another is still going.
constexpr int64_t kHeldTogether = int64_t{32} << 20;

compression::Allowance& heldMembers() {
  static compression::Allowance a(kHeldTogether);
  return a;
}

// The part of the held-members allowance one member's buffer takes, given
// back when the member is done.
class heldShare {
 public:
  heldShare() = default;
  heldShare(const heldShare&) = delete;
  heldShare& operator=(const heldShare&) = delete;
  ~heldShare() { release(); }
  // Accounts for n bytes held, taking what they need past kKeptMember
  // first, in steps that double as a growing buffer's would.
  void cover(size_t n) {
    if (n <= room_) return;
    room_ = std::max(n, 2 * room_);
    const auto want = static_cast<int64_t>(room_ - kKeptMember);
    if (want > taken_) {
      heldMembers().Take(want - taken_);
      taken_ = want;
    }
  }
  void release() {
    if (taken_ > 0) heldMembers().Give(taken_, std::this_thread::get_id());
    taken_ = 0;
    room_ = kKeptMember;
  }

 private:
  int64_t taken_ = 0;
  size_t room_ = kKeptMember;
};

// The content's digest as its entry keeps it: SHA-256's bytes go in as
// they are, with no text made and read back on the way.
inv::Digest finishDigest(platform::Hasher& h) {
  unsigned char raw[platform::Hasher::kMaxDigest];
  const size_t n = h.FinishTo(raw);
  if (n == 32) return inv::Digest::FromHexBytes(raw);
  return inv::Digest(platform::HexEncode(std::string_view(reinterpret_cast<const char*>(raw), n)));
}

// Room for the bytes of one file or member held whole. Address space for
// the largest content is set aside once and never moves, so nothing is
// copied as it fills. The pages of its first kKeptMember bytes stay from
// one use to the next; past them it is backed by huge pages, given back
// after each use. Under a hypervisor a fresh page faulted in on its own
// costs more than reading the bytes into it, while one huge page costs
// little more than a few small ones.
class heldRoom {
 public:
  explicit heldRoom(size_t cap) : cap_(cap) {}
  ~heldRoom() {
    if (map_) ::munmap(map_, mapped_);
  }
  heldRoom(const heldRoom&) = delete;
  heldRoom& operator=(const heldRoom&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {base_, size_}; }

  // Reads onto the end through read (a call of (char* to, size_t room)),
  // at most room bytes and never past the capacity; the content grows by
  // what read gives.
  template <class F>
  auto readOnto(size_t room, F&& read) {
    if (!base_) map();
    room = std::min(room, cap_ - size_);
    // A reader may write past what it reports: all the room given counts.
    touched_ = std::max(touched_, size_ + room);
    auto got = read(base_ + size_, room);
    if (got) size_ += *got;
    return got;
  }
  // Empties the room; the pages past the kept ones go back.
  void clear() {
    size_ = 0;
    if (touched_ > kKeptMember) {
      const size_t past = touched_ - kKeptMember;
      ::madvise(base_ + kKeptMember, (past + kHugePage - 1) & ~(kHugePage - 1), MADV_DONTNEED);
      touched_ = kKeptMember;
    }
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;

  // The kept bytes end where a huge page starts, so every page past them
  // can be huge.
  void map() {
    const size_t past = (std::max(cap_, kKeptMember) - kKeptMember + kHugePage - 1) & ~(kHugePage - 1);
    mapped_ = kKeptMember + past + kHugePage;
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      mapped_ = 0;
      throw std::bad_alloc();
    }
    map_ = static_cast<char*>(p);
    const auto at = reinterpret_cast<uintptr_t>(map_) + kKeptMember;
    char* huge = map_ + (((at + kHugePage - 1) & ~(kHugePage - 1)) - reinterpret_cast<uintptr_t>(map_));
    base_ = huge - kKeptMember;
    // Where huge pages are not to be had, small ones serve as before.
    ::madvise(huge, past, MADV_HUGEPAGE);
  }

  size_t cap_;
  char* map_ = nullptr;
  size_t mapped_ = 0;
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t touched_ = 0;
};

// Whole reads of data files larger than the kept content share one
// allowance, so a tree full of large pictures or fonts holds at most this
// much of them at once, however many workers run.
class readAllowance {
 public:
  explicit readAllowance(int64_t total) : left_(total) {}
  void take(int64_t n) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return left_ >= n; });
    left_ -= n;
  }
  void give(int64_t n) {
    {
      std::lock_guard lock(mu_);
      left_ += n;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  int64_t left_;
};

readAllowance& bigReads() {
  static readAllowance a(kDataFileLimit);
  return a;
}

// The whole examined content of a file, or an error.
platform::Result<std::string> readWhole(const formats::FileSource& f) {
  std::string s(static_cast<size_t>(f.Size()), '\0');
  auto got = f.ReadAt(s.data(), s.size(), 0);
  if (!got) return std::unexpected(got.error());
  s.resize(*got);
  return s;
}

bool hasCap(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

// A fresh scanner fed the command text of a manifest, taking over the first
// scanner's tallies and hosts; its first hits are empty, so a manifest's
// powers get no bands.
detect::capScanner mergeManifestScan(detect::capScanner& first, std::string_view command) {
  detect::capScanner s = detect::newCapScanner();
  s.Write(command);
  s.finish();
  s.hosts = std::move(first.hosts);
  s.override = first.override;
  s.zeroWide = first.zeroWide;
  s.zeroRun = first.zeroRun;
  s.hiddenBytes = first.hiddenBytes;
  s.nonASCII = first.nonASCII;
  s.bytes = first.bytes;
  s.firstHit.clear();
  return s;
}

// The powers and hosts the second-pass detectors add for one analysis
// text; deps is the whole content (never a manifest's command text).
struct secondPass {
  std::vector<std::string> caps;
  std::vector<std::string> dests;
  bool minified = false;
};

void secondPassOver(std::string_view rel, std::optional<std::string_view> deps, std::string_view text,
                    secondPass& sp);

}  // namespace

// The detectors' patterns all go into one screen (platform/screen.h), so
// that a text is scanned once for what any of them can match. Their
// patterns are compiled on first use, so the screen is built after a few
// small texts, under the names that choose each language's patterns, have
// been through every detector; with the patterns this build carries, the
// screen is built from those alone.
void ScreenDetectors() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (platform::ScreenCarried()) {
      platform::BuildScreen();
      return;
    }
    static constexpr std::string_view kSample =
        "#!/bin/sh\n#define K \"abcdef\"\nconst a = \"http://example.com/x\" + b; var c = 'd' . e;\n"
        "if (strcmp(x, K) == 0 && y == \"abcd\") { system(z); eval(w); }\nfor (;;) { i++; }\n"
        "import os; os.system(request.args['q'])\n";
    for (std::string_view name : {"a.c", "a.js", "a.py", "a.php", "a.pl", "a.ps1", "a.sh", "a.txt", "a.json",
                                  "package.json", "Makefile", "a.csproj", "pom.xml", "go.mod", ".nvmrc"}) {
      secondPass sp;
      secondPassOver(name, kSample, kSample, sp);
    }
    platform::BuildScreen();
  });
}

namespace {

// pieces are the screen's pieces the marker scan found in text, when it
// looked for them in exactly these bytes.
void runSecondPass(std::string_view rel, std::optional<std::string_view> deps, std::string_view text,
                   secondPass& sp, const std::vector<uint32_t>* pieces) {
  ScreenDetectors();
  std::optional<platform::ScreenScope> screen;
  if (pieces) {
    screen.emplace(text, *pieces);
  } else {
    screen.emplace(text);
  }
  secondPassOver(rel, deps, text, sp);
}

void secondPassOver(std::string_view rel, std::optional<std::string_view> deps, std::string_view text,
                    secondPass& sp) {
  if (deps) {
    auto sources = detect::depSources(rel, *deps);
    if (!sources.empty()) {
      sp.dests = detect::mergeHosts(sp.dests, sources);
      sp.caps = detect::mergeCaps(sp.caps, {"fetch"});
    }
  }
  // A manifest that runs nothing leaves an empty command text: the
  // detectors then have nothing to read.
  if (text.empty()) return;
  sp.minified = hasLineLongerThan(text, kMinifiedLine);
  auto hidden = detect::hiddenURLHosts(text);
  if (!hidden.empty()) {
    sp.dests = detect::mergeHosts(sp.dests, hidden);
    if (!detect::hiddenURLsOnlyNamed(rel, text)) sp.caps = detect::mergeCaps(sp.caps, {"hidden-url"});
  }
  auto merge = [&](const std::vector<std::string>& more) {
    if (!more.empty()) sp.caps = detect::mergeCaps(sp.caps, more);
  };
  // The chains are read once for both detectors that use them, and the
  // constants only when a join that could count needs them.
  std::optional<detect::asmView> view = detect::newAsmChains(text);
  if (view && detect::splitCallNeedsVars(*view, text)) detect::readAsmVars(*view, text);
  merge(textOnlyCaps(rel, text, view));
  merge(detect::buildRunCaps(rel, text));
  merge(detect::unescapedCaps(text));
  merge(detect::gapCaps(rel, text));
  if (reachesForAssembly(sp.caps)) {
    if (view) detect::readAsmVars(*view, text);
    sp.dests = detect::mergeHosts(sp.dests, detect::assembledHostsIn(view));
  }
}

}  // namespace

void SettleAllocator(size_t workers) {
  // By default the allocator raises its thresholds to the largest block
  // given back so far: after one file's 10 MB section copy, every worker's
  // heap may keep twice that free at its top for good, so a pool of many
  // workers holds a hundred megabytes or more it no longer uses. Fixed
  // thresholds bound what each heap keeps, at about kKeptTogether for the
  // whole pool. What a heap gives back is faulted in again when it is next
  // used (tens of microseconds a page under a hypervisor), so each heap
  // keeps at least kLeast, about what the files of common size need: below
  // that, the faults of many workers cost more processor time than their
  // memory is worth (measured: 2 MiB a heap took a third more faults on 8
  // workers than 4 MiB, for no lower peak; 16 MiB a heap on 2 workers
  // held 10 MB more at the peak than 4 MiB, for an eighth fewer faults).
  constexpr size_t kKeptTogether = size_t{8} << 20;
  constexpr size_t kLeast = size_t{4} << 20, kMost = size_t{8} << 20;
  const size_t kept = std::clamp(kKeptTogether / std::max<size_t>(workers, 1), kLeast, kMost);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kept));
  // Blocks from this size on are mapped on their own and given back at
  // once: the few large ones a file needs for a moment (a section's copy, a
  // lower-cased text) and those of the end of a walk.
  constexpr int kMapped = 4 << 20;
  mallopt(M_MMAP_THRESHOLD, kMapped);
}

bool hasLineLongerThan(std::string_view text, size_t limit) {
  // A line longer than limit fills every window of limit + 1 bytes that
  // starts at its own start. The last line feed of a window that starts a
  // line ends every line begun in it short enough, so the next window
  // starts right after it: windows are read from their end backwards and
  // never overlap, and a text of short lines is read at about one place
  // in limit.
  const char* s = text.data();
  size_t at = 0;
  while (text.size() - at > limit) {
    const void* nl = memrchr(s + at, '\n', limit + 1);
    if (!nl) return true;
    at = static_cast<size_t>(static_cast<const char*>(nl) - s) + 1;
  }
  return false;
}

bool runnableMagic(std::string_view head) {
  if (head.size() >= 2 && head.substr(0, 2) == "MZ") return true;
  if (head.size() < 4) return false;
  static constexpr std::string_view kMagics[] = {
      "\x7f" "ELF",          "\xfe\xed\xfa\xce", "\xfe\xed\xfa\xcf", "\xce\xfa\xed\xfe",
      "\xcf\xfa\xed\xfe",    "\xca\xfe\xba\xbe", std::string_view("\0asm", 4), "dex\n"};
  for (std::string_view m : kMagics) {
    if (head.substr(0, 4) == m) return true;
  }
  return false;
}

bool reachesForAssembly(const std::vector<std::string>& caps) {
  for (const char* c : {"fetch", "websocket", "shell-pipe", "network-shell", "blockchain-c2", "exec", "decode-run"}) {
    if (hasCap(caps, c)) return true;
  }
  return false;
}

std::map<std::string, int64_t> keptCounts(detect::capScanner& s, bool text) {
  if (text) return s.counts();
  s.finish();
  return {};
}

std::map<std::string, std::vector<std::string>> keptTriggers(const detect::capScanner& s,
                                                             const std::vector<std::string>& caps) {
  std::map<std::string, std::vector<std::string>> out;
  if (caps.empty()) return out;
  auto all = s.triggers();
  if (all.empty()) return out;
  for (const auto& c : caps) {
    auto it = all.find(c);
    if (it != all.end() && !it->second.empty()) out[c] = it->second;
  }
  return out;
}

std::map<std::string, std::string> keptBands(const detect::capScanner& s, const std::vector<std::string>& caps,
                                             int64_t size) {
  std::map<std::string, std::string> out;
  if (s.firstHit.empty() || size <= 0) return out;
  for (const auto& c : caps) {
    auto it = s.firstHit.find(c);
    if (it == s.firstHit.end()) continue;
    int64_t b = it->second;
    if (b < 0 || b >= size) continue;
    // 3*b cannot overflow: b is below a file size.
    out[c] = 3 * b < size ? "start" : 3 * b < 2 * size ? "middle" : "end";
  }
  return out;
}

// The powers a compiled file keeps: script-only powers never, and the
// powers that need code evidence only when its imports, call sites or
// looked-up names show them.
std::vector<std::string> gateBinaryTextCaps(const std::vector<std::string>& caps,
                                            const std::set<std::string>& evidence,
                                            std::vector<std::string>* dropped) {
  static const std::set<std::string> kScriptOnly = {"shell-pipe", "run-script"};
  static const std::set<std::string> kNeedEvidence = {"fetch",      "exec",       "decode-run",
                                                      "code-inject", "permission", "persistence"};
  std::vector<std::string> kept;
  for (const auto& c : caps) {
    bool drop = kScriptOnly.count(c) || (kNeedEvidence.count(c) && !evidence.count(c));
    if (drop) {
      if (dropped) dropped->push_back(c);
    } else {
      kept.push_back(c);
    }
  }
  return kept;
}

namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> readDeadline;
thread_local bool membersLate = false;

bool outOfTime() { return readDeadline && std::chrono::steady_clock::now() > *readDeadline; }
}  // namespace

bool TakeMembersLate() { return std::exchange(membersLate, false); }

bool EntrySink::Late() {
  if (!outOfTime()) return false;
  membersLate = true;
  return true;
}

namespace {

// One member's entry. A member held whole serves the second pass, a
// manifest's reading and the compiled-code readers from memory. A stored
// member (stored is not null) is held only as long as the second pass or a
// manifest may want it, or while it fits the kept pages: the compiled-code
// readers read a larger one again through stored, the very bytes hashed.
// A member that is not stored is let go of once it is too large for the
// second pass and its head rules out compiled code. The rest is one way
// for both: what was hashed is what is read.
// The bytes of a member held whole, handed to a compiled file's reader as
// the pass over them (binary::FoldedRead): each piece is hashed into h,
// beside its sections' digests when the reader hashes those.
struct heldPass final : binary::OnePass {
  std::string_view bytes;
  platform::Hasher& h;
  uint64_t off = 0;  // the bytes hashed
  heldPass(std::string_view b, platform::Hasher& hh) : bytes(b), h(hh) {}
  bool ReadTo(uint64_t end, const Piece& each) override {
    if (off >= std::min<uint64_t>(end, bytes.size())) return end <= bytes.size();
    const std::string_view piece = bytes.substr(static_cast<size_t>(off));
    if (each) {
      each(off, piece, &h);
    } else {
      h.Update(piece);
    }
    off = bytes.size();
    return end <= bytes.size();
  }
};

formats::MemberRead readMember(inv::Inventory& inv, platform::Reader& r, const platform::ReaderAt* stored,
                               const std::string& name, const std::string& archive, uint32_t mode) {
  const int64_t limit = formats::readLimits().Member;
  // A manifest's install-time bytes can be short where its text is long:
  // one is held to the end, as every member once was.
  const bool manifest = detect::isManifest(name);
  detect::capScanner scan = detect::newCapScanner();
  platform::Hasher h;
  std::string head;
  // The member is read straight into the buffer that holds it for the
  // detectors: each worker's own, kept across members, unless a member is
  // read while another is held.
  thread_local heldRoom spare(kHeldLimit + kMemberChunk);
  thread_local bool spareHeld = false;
  // Declared first, so the share goes back after the buffer's memory has.
  heldShare share;
  std::optional<heldRoom> own;
  struct keeper {
    bool mine;
    ~keeper() {
      if (!mine) return;
      spareHeld = false;
      spare.clear();
    }
  } keep{!spareHeld};
  if (!keep.mine) own.emplace(kHeldLimit + kMemberChunk);
  heldRoom& held = keep.mine ? spare : *own;
  spareHeld = true;
  held.clear();
  // An output already whole in memory (a gzip file decoded at once) is
  // read where it lies, in the pieces its reads would give.
  const std::optional<std::string_view> inMemory = stored ? std::nullopt : compression::HeldOutput(r);
  size_t taken = 0;
  bool holding = true;
  auto heldView = [&] { return inMemory && holding ? inMemory->substr(0, taken) : held.view(); };
  // The text test on the head, made again only once the head has grown.
  size_t testedHead = std::string::npos;
  bool headText = false;
  auto textHead = [&] {
    if (testedHead != head.size()) {
      testedHead = head.size();
      headText = inv::IsText(head);
    }
    return headText;
  };
  formats::MemberRead got;
  std::string buf;
  // A reader that fails part way leaves a digest of only what it gave.
  bool broke = false;
  // A compiled member's bytes are hashed once held whole (see heldPass),
  // or as the buffer lets them go.
  bool deferred = false;
  auto letGo = [&] {
    if (deferred) h.Update(heldView());
    deferred = false;
    holding = false;
    held.clear();
    share.release();
    buf.assign(kMemberChunk, '\0');
  };
  bool late = false;
  while (got.bytes < limit) {
    if (outOfTime()) {
      late = membersLate = true;
      break;
    }
    // A stored member that is no text goes past the kept pages unheld; its
    // head is whole by then.
    if (holding && stored && !manifest && held.size() + kMemberChunk > kKeptMember && !textHead()) letGo();
    platform::Result<size_t> n;
    std::string_view chunk;
    if (inMemory) {
      chunk = inMemory->substr(taken, kMemberChunk);
      taken += chunk.size();
      n = chunk.size();
    } else if (holding) {
      const size_t at = held.size();
      share.cover(at + kMemberChunk);
      n = held.readOnto(kMemberChunk, [&](char* to, size_t room) { return r.Read(to, room); });
      if (n) chunk = held.view().substr(at);
    } else {
      n = r.Read(buf.data(), buf.size());
      if (n) chunk = std::string_view(buf.data(), *n);
    }
    if (!n) broke = true;
    if (!n || *n == 0) break;
    if (got.bytes == 0 && holding && !manifest && chunk.starts_with("\x7f" "ELF")) deferred = true;
    if (!deferred) h.Update(chunk);
    const bool headGrew = head.size() < kHead;
    if (headGrew) head.append(chunk.substr(0, kHead - head.size()));
    // A text held whole goes to the screen: the marker scan finds its
    // pieces on the way. The first piece's head is the member's.
    if (got.bytes == 0 && holding && textHead()) scan.lookForScreenPieces();
    // As for a file: a member whose whole head is no text is never asked
    // about invisible characters.
    if (headGrew && head.size() == kHead && !textHead()) scan.skipHidden();
    scan.Write(chunk);
    if (holding) {
      const auto size = static_cast<int64_t>(heldView().size());
      if (size > kHeldLimit ||
          (size > kTextLimit && !manifest && (stored || !binary::MayHoldCode(head))))
        letGo();
    }
    got.bytes += static_cast<int64_t>(*n);
  }
  // A member of exactly the limit was read whole: only a byte past it
  // makes the read a cut.
  if (got.bytes > limit) {
    got.cut = true;
  } else if (got.bytes == limit && !broke) {
    if (inMemory) {
      got.cut = taken < inMemory->size();
    } else {
      char past = 0;
      auto more = r.Read(&past, 1);
      got.cut = !more || *more > 0;
    }
  }
  if (!holding) held.clear();
  const std::string_view kept = heldView();
  // A large one is read by its sections as its own digest is taken, the
  // two side by side; a copy of one whose facts are kept is not.
  const platform::StringReader heldBytes(kept);
  std::optional<binary::FoldedRead> folded;
  if (deferred) {
    heldPass pass(kept, h);
    if (static_cast<int64_t>(kept.size()) >= kFoldedFrom && !got.cut && !broke && !late) {
      folded = binary::FoldedRead::Plan(heldBytes);
      if (folded && likelyKept(static_cast<int64_t>(kept.size()), folded->Layout())) folded.reset();
      if (folded && !folded->Run(pass)) folded.reset();
    }
    pass.ReadTo(kept.size(), {});
  }

  std::optional<std::string> command;
  if (holding && !kept.empty()) {
    command = detect::manifestExecBytes(name, kept);
    if (command) scan = mergeManifestScan(scan, *command);
  }
  std::string_view analysis = command ? std::string_view(*command) : kept;
  scan.finish();

  inv::Entry e;
  e.Path = inv::MemberName(name);
  // The members of one archive come one after another: they share its name.
  thread_local inv::TextCache archives;
  e.Archive = archives.Get(archive);
  e.Mode = mode;
  e.SHA256 = finishDigest(h);
  e.Size = got.bytes;
  e.Text = textHead();
  e.Caps = detect::gateDocAutorun(scan.caps(), head);
  if (e.Text && !analysis.empty() && detect::AnyMentionable(e.Caps))
    e.Caps = detect::gateMarkerMentions(name, analysis, e.Caps, scan.triggers());
  e.Dests = detect::sortedHosts(scan.hosts);
  if (e.Text && scan.hasHidden(name)) e.Caps = detect::mergeCaps(e.Caps, {"hidden-text"});
  if (e.Text && !analysis.empty() && static_cast<int64_t>(analysis.size()) <= kTextLimit) {
    secondPass sp{e.Caps, e.Dests, false};
    runSecondPass(name, kept, analysis, sp, command ? nullptr : scan.screenPieces());
    e.Caps = std::move(sp.caps);
    e.Dests = std::move(sp.dests);
    e.Minified = sp.minified;
  }
  if (e.Text || detect::completionScriptPath(e.Path)) e.Caps = detect::gateDocMentions(e.Path, head, e.Caps);
  std::optional<std::map<std::string, int64_t>> calls;
  // A text with none of the compiled files' magic holds no code to read
  // (binary::MayHoldCode): a manual page or a script is not looked at.
  if (!analysis.empty() && (command || binary::MayHoldCode(head, textHead()))) {
    platform::StringReader code(analysis);
    compiledFold(code, static_cast<int64_t>(analysis.size()), e, calls, nullptr, !command && !got.cut,
                 folded && !command ? &*folded : nullptr);
  } else if (!holding && stored && got.bytes > 0 && got.bytes <= kHeldLimit) {
    // Exactly the bytes hashed, though the window may go on past a member
    // limit; past kHeldLimit a member is read as no compiled code, held or
    // stored.
    platform::SectionReader code(*stored, 0, got.bytes);
    compiledFold(code, got.bytes, e, calls, nullptr, !got.cut);
  }
  e.Counts = calls ? *calls : keptCounts(scan, e.Text);
  e.Triggers = keptTriggers(scan, e.Caps);
  if (late) {
    e.Sealed = kReadOutOfTime;
  } else if (got.cut) {
    e.Sealed = kMemberCut;
  } else if (broke) {
    e.Sealed = formats::kStoppedPartWay;
  } else if (e.Size > 0 && formats::namesAContainer(e.Path)) {
    // Members are never opened as containers, so what this one holds was
    // not checked: it is listed as unchecked, never as harmless.
    e.Sealed = kNestedShut;
  } else {
    e.Bands = keptBands(scan, e.Caps, e.Size);
  }
  inv.Entries.push_back(std::move(e));
  return got;
}

}  // namespace

formats::MemberRead hashMember(inv::Inventory& inv, platform::Reader& r, const std::string& name,
                               const std::string& archive, uint32_t mode) {
  return readMember(inv, r, nullptr, name, archive, mode);
}

formats::MemberRead hashStoredMember(inv::Inventory& inv, platform::Reader& r, const platform::ReaderAt& stored,
                                     const std::string& name, const std::string& archive, uint32_t mode) {
  return readMember(inv, r, &stored, name, archive, mode);
}


ReadDeadline::ReadDeadline(std::chrono::steady_clock::time_point t) : prev_(readDeadline) { readDeadline = t; }
ReadDeadline::~ReadDeadline() { readDeadline = prev_; }

namespace {

// Each worker's buffers for contents kept whole, kept across files (the
// walk never re-enters here): the first for any content up to kTextLimit,
// the second for a small one read while the first holds another. One in
// use is not handed out again until it is given back.
struct keptRooms {
  heldRoom first{static_cast<size_t>(kTextLimit) + kFileChunk};
  heldRoom second{static_cast<size_t>(kPairedLimit) + kFileChunk};
  bool firstUsed = false, secondUsed = false;
};

keptRooms& rooms() {
  thread_local keptRooms r;
  return r;
}

// One pass through the digest and the scanner, which a compiled file's
// readers may drive on their way (binary::FoldedRead): what each piece
// goes through is the same.
struct hashingPass final : binary::OnePass {
  const formats::FileSource& file;
  const std::string& rel;
  const int64_t size;
  heldRoom* whole;
  std::string& head;
  detect::capScanner& scan;
  platform::Hasher& h;
  // A small content kept whole is hashed once it is all there, so that
  // the digests of two can be taken side by side; hashed counts the bytes
  // of whole that h has taken so far.
  const bool deferred;
  size_t hashed = 0;
  int64_t off = 0;  // the bytes read
  bool late = false, ended = false;
  std::optional<platform::Error> failed;

  hashingPass(const formats::FileSource& f, const std::string& r, int64_t n, heldRoom* w, std::string& hd,
              detect::capScanner& sc, platform::Hasher& hh, bool defer)
      : file(f), rel(r), size(n), whole(w), head(hd), scan(sc), h(hh), deferred(defer && w != nullptr) {}

  // The bytes read but not yet hashed.
  std::string_view waiting() const { return deferred ? whole->view().substr(hashed) : std::string_view(); }
  // Counts n bytes of what waits as hashed, once they went through h.
  void took(size_t n) {
    if (deferred) hashed += n;
  }
  void catchUp() {
    const std::string_view w = waiting();
    h.Update(w);
    took(w.size());
  }

  bool ReadTo(uint64_t end, const Piece& each) override {
    // Each worker reads through one buffer of its own, kept across files.
    thread_local std::string buf(kFileChunk, '\0');
    const int64_t stop = std::min<int64_t>(size, static_cast<int64_t>(std::min<uint64_t>(end, INT64_MAX)));
    while (off < stop) {
      if (late || failed || ended) return false;
      // The first chunk is always read, so a small file is never cut.
      if (off > 0 && outOfTime()) {
        late = true;
        return false;
      }
      // What waits goes through h before a piece its reader hashes.
      if (each) catchUp();
      // A content that is kept is read straight into its place.
      platform::Result<size_t> got;
      std::string_view chunk;
      if (whole) {
        const size_t at = whole->size();
        got = whole->readOnto(kFileChunk, [&](char* to, size_t room) { return file.ReadAt(to, room, off); });
        if (got) chunk = whole->view().substr(at);
      } else {
        got = file.ReadAt(buf.data(), buf.size(), off);
        if (got) chunk = std::string_view(buf.data(), *got);
      }
      if (!got) {
        failed = got.error();
        return false;
      }
      if (*got == 0) {
        ended = true;
        return false;
      }
      if (head.size() < kHead) {
        head.append(chunk.substr(0, kHead - head.size()));
        // The invisible characters count only in a text: once the head
        // says this is none, and no data file that may read as one, the
        // scan need not tally them.
        const bool headWhole = head.size() == kHead || off + static_cast<int64_t>(*got) >= size;
        if (headWhole && !inv::IsText(head) && !media::isDataFile(rel)) scan.skipHidden();
      }
      // A compiled file's reader hashes the piece into h beside its
      // sections' digests.
      if (each) {
        each(static_cast<uint64_t>(off), chunk, &h);
        took(chunk.size());
      } else if (!deferred) {
        h.Update(chunk);
      }
      // A text kept whole goes to the screen: the marker scan finds its
      // pieces on the way. So does a data file, which reads as text once
      // it parses (a translation catalog's head is binary).
      if (off == 0 && whole && (inv::IsText(head) || media::isDataFile(rel))) scan.lookForScreenPieces();
      scan.Write(chunk);
      off += static_cast<int64_t>(*got);
    }
    return true;
  }
};

}  // namespace

struct FileReading::state {
  state(const std::string& f, const std::string& r, const Options& o)
      : full(f), rel(r), opts(o), opened(formats::FileSource::Open(f)) {}
  ~state() { release(); }

  // Room for a content of size bytes kept whole: a worker's own room
  // that is free, else one of this file's own.
  void hold(int64_t size) {
    keptRooms& r = rooms();
    if (!r.firstUsed) {
      whole = &r.first;
      used = &r.firstUsed;
    } else if (size <= kPairedLimit && !r.secondUsed) {
      whole = &r.second;
      used = &r.secondUsed;
    } else {
      own.emplace(static_cast<size_t>(kTextLimit) + kFileChunk);
      whole = &*own;
    }
    if (used) *used = true;
    whole->clear();
  }
  void release() {
    if (whole) whole->clear();
    if (used) *used = false;
    whole = nullptr;
    used = nullptr;
    own.reset();
  }

  const std::string& full;
  const std::string& rel;
  const Options& opts;
  // One descriptor serves every read of the file.
  platform::Result<std::unique_ptr<formats::FileSource>> opened;
  // The head is the start of the first chunk read: every chunk but the
  // last is whole, so it holds the same bytes a read of its own would.
  std::string head;
  detect::capScanner scan = detect::newCapScanner();
  platform::Hasher h;
  heldRoom* whole = nullptr;
  bool* used = nullptr;
  std::optional<heldRoom> own;
  std::optional<hashingPass> pass;
  std::optional<binary::FoldedRead> folded;
};

FileReading::FileReading(const std::string& full, const std::string& rel, const Options& opts)
    : s_(std::make_unique<state>(full, rel, opts)) {}

FileReading::~FileReading() = default;

bool FileReading::FitsBeside() const { return !s_->opened || (*s_->opened)->Size() <= kPairedLimit; }

bool FileReading::DigestWaits() const { return s_->pass && s_->pass->waiting().size() >= 64; }

void FileReading::Read() {
  state& s = *s_;
  if (!s.opened || s.pass) return;
  const formats::FileSource& file = **s.opened;
  const int64_t size = file.Size();
  // One pass through the digest and the scanner. A content of at most
  // 8 MiB is kept from this pass for the analyses that read it whole.
  if (size > 0 && size <= kTextLimit) s.hold(size);
  s.pass.emplace(file, s.rel, size, s.whole, s.head, s.scan, s.h, size <= kPairedLimit);
  // A compiled file has its sections hashed and its code walked on the
  // way, unless it looks like a copy of one whose facts are kept: a large
  // one is then read once, and the file's digest and its sections' are
  // taken side by side.
  if (size >= kFoldedFrom) {
    s.folded = binary::FoldedRead::Plan(file);
    if (s.folded && likelyKept(size, s.folded->Layout())) s.folded.reset();
  }
  if (s.folded && !s.folded->Run(*s.pass)) s.folded.reset();
  s.pass->ReadTo(static_cast<uint64_t>(size), {});
}

void FileReading::TakeDigests(FileReading& a, FileReading& b) {
  if (!a.s_->pass || !b.s_->pass) return;
  hashingPass& pa = *a.s_->pass;
  hashingPass& pb = *b.s_->pass;
  const size_t n = std::min(pa.waiting().size(), pb.waiting().size());
  platform::Hasher::UpdateBoth(pa.h, pa.waiting().substr(0, n), pb.h, pb.waiting().substr(0, n));
  pa.took(n);
  pb.took(n);
}

platform::Status FileReading::Finish(inv::Inventory& inv) {
  state& s = *s_;
  if (!s.opened) return std::unexpected(s.opened.error());
  Read();
  // A content larger than a member keeps gives its memory back once the
  // file is done: the unpacking reads its members from it.
  struct onExit {
    state& s;
    ~onExit() { s.release(); }
  } release{s};
  const formats::FileSource& file = **s.opened;
  const std::string& full = s.full;
  const std::string& rel = s.rel;
  const Options& opts = s.opts;
  const int64_t size = file.Size();
  const std::string& head = s.head;
  detect::capScanner& scan = s.scan;
  platform::Hasher& h = s.h;
  heldRoom* whole = s.whole;
  hashingPass& pass = *s.pass;
  std::optional<binary::FoldedRead>& folded = s.folded;
  pass.catchUp();
  if (pass.late) {
    inv::Entry e;
    e.Path = rel;
    e.SHA256 = finishDigest(h);
    e.Size = size;
    e.Mode = inv::modeBits(file.Mode());
    e.Sealed = kReadOutOfTime;
    inv.Entries.push_back(std::move(e));
    return {};
  }
  if (pass.failed) return std::unexpected(*pass.failed);
  const int64_t off = pass.off;

  std::optional<std::string> command;
  if (whole) {
    command = detect::manifestExecBytes(rel, whole->view());
    if (command) scan = mergeManifestScan(scan, *command);
  }
  scan.finish();

  bool text = inv::IsText(head);
  std::string sealed;
  if (media::isDataFile(rel) && size < kDataFileLimit) {
    std::optional<media::DataVerdict> v;
    if (whole) {
      v = media::readsAsData(rel, head, whole->view());
    } else {
      // A larger one is read whole under the shared allowance; its size is
      // below the allowance, so a taker always gets it.
      bigReads().take(size);
      if (auto content = readWhole(file)) v = media::readsAsData(rel, head, *content);
      bigReads().give(size);
    }
    if (v && v->ok) {
      text = true;
    } else if (v && !v->reason.empty()) {
      sealed = v->reason;
    }
  }

  // A content kept whole serves every later read of the file from memory;
  // a larger one, or one whose size moved while it was read, is read again
  // through its descriptor.
  std::optional<platform::StringReader> held;
  if (whole && static_cast<int64_t>(whole->size()) == size) held.emplace(whole->view());
  const platform::ReaderAt& content = held ? static_cast<const platform::ReaderAt&>(*held) : file;

  inv::Entry e;
  e.Path = rel;
  e.SHA256 = finishDigest(h);
  e.Size = size;
  e.Text = text;
  e.Caps = detect::gateDocAutorun(scan.caps(), head);
  if (text && whole && detect::AnyMentionable(e.Caps))
    e.Caps = detect::gateMarkerMentions(rel, command ? std::string_view(*command) : whole->view(), e.Caps,
                                        scan.triggers());
  e.Dests = detect::sortedHosts(scan.hosts);
  e.Mode = inv::modeBits(file.Mode());
  e.Signed = binary::SignedFromFile(content);
  e.Sealed = sealed;
  e.Counts = keptCounts(scan, text);
  e.Triggers = keptTriggers(scan, e.Caps);
  e.Bands = keptBands(scan, e.Caps, size);
  if (text && scan.hasHidden(rel)) e.Caps = detect::mergeCaps(e.Caps, {"hidden-text"});

  if (text && whole) {
    std::string_view analysis = command ? std::string_view(*command) : whole->view();
    secondPass sp{e.Caps, e.Dests, false};
    runSecondPass(rel, whole->view(), analysis, sp, command ? nullptr : scan.screenPieces());
    e.Caps = std::move(sp.caps);
    e.Dests = std::move(sp.dests);
    e.Minified = sp.minified;
  }
  if (text || detect::completionScriptPath(rel)) {
    std::vector<std::string> mentions;
    e.Caps = detect::gateDocMentions(rel, head, e.Caps, &mentions);
    for (const auto& m : mentions) {
      e.Triggers.erase(m);
      e.Bands.erase(m);
    }
  }

  // A content kept from the hashing pass already holds the identification
  // head; only larger files are read for it. The unpacking below goes by
  // the same identification.
  const formats::Signature* sig = nullptr;
  if (whole) {
    sig = formats::IdentifyHead(whole->view().substr(0, formats::kIdentifyHead));
  } else {
    std::string idHead(std::min<int64_t>(size, static_cast<int64_t>(formats::kIdentifyHead)), '\0');
    auto got = file.ReadAt(idHead.data(), idHead.size(), 0);
    if (got) {
      idHead.resize(*got);
      sig = formats::IdentifyHead(idHead);
    }
  }
  // A format is one of a few names: each thread's entries share them.
  thread_local inv::TextCache formatNames;
  if (sig) e.Format = formatNames.Get(sig->Type);

  std::optional<std::map<std::string, int64_t>> calls;
  std::vector<std::string> dropped;
  compiledFold(content, size, e, calls, &dropped, off == size, folded ? &*folded : nullptr);
  if (calls) e.Counts = *calls;
  for (const auto& d : dropped) {
    e.Triggers.erase(d);
    e.Bands.erase(d);
  }

  bool candidate = !e.Text && e.Sealed.empty() && e.Size > 0 && e.Sections.empty() && e.Caps.empty() &&
                   e.Dests.empty() && !media::loadsAsCode(rel);
  if (candidate) e.Inert = head.size() < 4 || !runnableMagic(head);

  const bool isText = e.Text;
  inv.Entries.push_back(std::move(e));
  // Alternate data streams exist only on NTFS; this build lists none.
  // The unpacking reads a kept content from memory (content views it), so
  // the kept buffer stays as it is until the unpacking is done.
  if (!opts.Unpack) return {};
  EntrySink sink(inv);
  // The readers that open the file by its path read the kept content.
  std::optional<formats::HeldFile> heldFile;
  if (held) heldFile.emplace(full, whole->view(), file.Mode());
  if (formats::openRegistered(sink, full, rel)) return {};
  std::optional<std::string> reason = formats::SealedByContent(sig, rel);
  if (!reason || isText) {
    size_t before = inv.Entries.size();
    if (auto st = formats::unpack(sink, content, full, rel, sig); !st) {
      return platform::Fail(platform::Error::Wrap("unpack " + rel, st.error()));
    }
    if (inv.Entries.size() == before && !isText && formats::holdsFiles(sig, rel)) formats::markSealed(inv, rel, kFoundNothingInside);
    return {};
  }
  formats::markSealed(inv, rel, *reason);
  return {};
}

platform::Status addFile(inv::Inventory& inv, const std::string& full, const std::string& rel, const Options& opts) {
  FileReading f(full, rel, opts);
  f.Read();
  return f.Finish(inv);
}

}  // namespace walk
