#include "inv/sections.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "inv/text.h"
#include "inv/varint.h"

namespace inv {

namespace {

// How a digest is kept: a 64-digit lower-case hex text as its 32 bytes, or
// as where in the block those bytes already stand, or (the digest of no
// bytes at all) as its kind alone; anything else (an older record's odd
// value) as the text itself.
constexpr char kHexDigest = 0;
constexpr char kText = 1;
constexpr char kEmptyDigest = 2;
constexpr char kSameDigest = 3;
constexpr size_t kHexLen = 64;
constexpr size_t kRawLen = kHexLen / 2;
constexpr std::string_view kEmptyHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool unhex(std::string_view s, char* raw) { return HexDigestBytes(s, reinterpret_cast<unsigned char*>(raw)); }

void hexOf(const char* raw, std::string& out) {
  out.resize(kHexLen);
  HexDigestText(reinterpret_cast<const unsigned char*>(raw), out.data());
}

void putText(std::string& out, std::string_view s) {
  PutVarint(out, s.size());
  out.append(s);
}

// The packed bytes of a list. Equal lists pack alike: each digest refers
// back to the first place its bytes stand, found through their first
// eight bytes (a later digest that shares only those is written out).
std::string pack(const std::vector<Section>& list) {
  std::string out;
  size_t room = 0;
  for (const Section& s : list) room += s.Name.size() + s.SHA256.size() + 2 * 10 + 2;
  out.reserve(room);
  // The first place of each first eight bytes, in a table open to
  // probing: at least twice as many slots as sections, a place of 0 for
  // an empty one (no digest stands at 0).
  size_t slots = 16;
  while (slots < 2 * list.size()) slots *= 2;
  std::vector<std::pair<uint64_t, size_t>> seen(slots);
  std::string_view prev;
  for (const Section& s : list) {
    const std::string_view name = s.Name;
    const size_t shared = std::mismatch(prev.begin(), prev.end(), name.begin(), name.end()).first - prev.begin();
    PutVarint(out, shared);
    putText(out, name.substr(shared));
    prev = name;
    char raw[kRawLen];
    if (!unhex(s.SHA256, raw)) {
      out.push_back(kText);
      putText(out, s.SHA256);
    } else if (s.SHA256 == kEmptyHex) {
      out.push_back(kEmptyDigest);
    } else {
      uint64_t key;
      std::memcpy(&key, raw, sizeof key);
      size_t i = static_cast<size_t>((key * 0x9e3779b97f4a7c15u) >> 32) & (slots - 1);
      while (seen[i].second != 0 && seen[i].first != key) i = (i + 1) & (slots - 1);
      const bool fresh = seen[i].second == 0;
      if (fresh) seen[i] = {key, out.size() + 1};
      if (!fresh && std::memcmp(out.data() + seen[i].second, raw, kRawLen) == 0) {
        out.push_back(kSameDigest);
        PutVarint(out, seen[i].second);
      } else {
        out.push_back(kHexDigest);
        out.append(raw, kRawLen);
      }
    }
    PutVarint(out, static_cast<uint64_t>(s.Size));
  }
  return out;
}

// Steps over one packed section.
const char* skip(const char* p) {
  (void)GetVarint(p);
  p += GetVarint(p);
  switch (*p++) {
    case kHexDigest:
      p += kRawLen;
      break;
    case kText:
      p += GetVarint(p);
      break;
    case kSameDigest:
      (void)GetVarint(p);
      break;
    default:
      break;
  }
  (void)GetVarint(p);
  return p;
}

// Where the lists past kSpillFrom packed bytes keep them: one file for the
// process, appended to by every thread at once. Bytes once written never
// change, so a copy of a list refers to the same ones. The file is emptied
// whenever no list refers to it, so a process that walks one tree after
// another does not fill its disk.
class spillFile {
 public:
  // Where the n bytes at p now stand, or nothing when they could not be
  // written (no temporary folder, a full disk): the caller keeps them.
  std::optional<uint64_t> put(const char* p, size_t n) {
    uint64_t at;
    int fd;
    {
      std::lock_guard lock(mu_);
      if (!opened_) open();
      fd = fd_;
      if (fd < 0) return std::nullopt;
      at = end_;
      end_ += n;
      ++lists_;
    }
    for (size_t done = 0; done < n;) {
      const ssize_t w = pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        left();
        return std::nullopt;
      }
      done += static_cast<size_t>(w);
    }
    return at;
  }
  // One more list refers to bytes in the file.
  void shared() {
    std::lock_guard lock(mu_);
    ++lists_;
  }
  // A list that referred to the file is gone.
  void left() {
    std::lock_guard lock(mu_);
    if (--lists_ == 0 && end_ > 0 && ftruncate(fd_, 0) == 0) end_ = 0;
  }
  // Reads back n bytes written at at. The file cannot change under a
  // reader, whose list keeps it from being emptied.
  void get(uint64_t at, char* p, size_t n) const {
    const int fd = fd_;
    for (size_t done = 0; done < n;) {
      const ssize_t r = pread(fd, p + done, n - done, static_cast<off_t>(at + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // Going on would write a record without these sections as if it
        // were whole.
        std::fputs("kelt: the section lists kept in a temporary file could not be read back\n", stderr);
        std::abort();
      }
      done += static_cast<size_t>(r);
    }
  }
  bool moveTo(const std::string& dir) {
    std::lock_guard lock(mu_);
    if (lists_ > 0) return false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    end_ = 0;
    dir_ = dir;
    opened_ = dir.empty();
    return true;
  }

 private:
  void open() {
    opened_ = true;
    std::string dir = dir_;
    if (dir.empty()) {
      const char* t = std::getenv("TMPDIR");
      dir = t != nullptr && t[0] == '/' ? t : "/tmp";
    }
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string name = dir + "/.kelt-sections-XXXXXX";
      fd = mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0 && unlink(name.c_str()) != 0) {
        close(fd);
        fd = -1;
      }
    }
    fd_ = fd;
  }

  std::mutex mu_;
  std::string dir_;     // "" until a test names one: the temporary folder
  bool opened_ = false;  // an attempt was made; fd_ < 0 if it failed
  std::atomic<int> fd_{-1};
  uint64_t end_ = 0;
  size_t lists_ = 0;  // lists whose bytes are in the file
};

// Lists smaller than this stay in memory: a short one costs less than
// knowing where it would stand in the file.
constexpr size_t kSpillFrom = 256;

// Never destroyed, so a list that outlives main's return still finds it.
spillFile& spill() {
  static spillFile* const f = new spillFile;
  return *f;
}

}  // namespace

SectionList::SectionList(std::initializer_list<Section> list) : SectionList(std::vector<Section>(list)) {}

SectionList::SectionList(const std::vector<Section>& list) {
  if (list.empty()) return;
  const std::string packed = pack(list);
  const uint64_t n = packed.size();
  if (n >= kSpillFrom) {
    if (const auto at = spill().put(packed.data(), packed.size())) {
      block_ = std::make_unique_for_overwrite<char[]>(2 * sizeof(uint64_t));
      const uint64_t w = n | kInFile;
      std::memcpy(block_.get(), &w, sizeof w);
      std::memcpy(block_.get() + sizeof w, &*at, sizeof *at);
      return;
    }
  }
  block_ = std::make_unique_for_overwrite<char[]>(sizeof n + n);
  std::memcpy(block_.get(), &n, sizeof n);
  std::memcpy(block_.get() + sizeof n, packed.data(), n);
}

SectionList::SectionList(const SectionList& o) {
  if (!o.block_) return;
  const size_t n = sizeof(uint64_t) + (o.spilled() ? sizeof(uint64_t) : o.byteCount());
  if (o.spilled()) spill().shared();
  block_ = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(block_.get(), o.block_.get(), n);
}

SectionList& SectionList::operator=(const SectionList& o) {
  if (this != &o) *this = SectionList(o);
  return *this;
}

SectionList& SectionList::operator=(SectionList&& o) noexcept {
  if (this != &o) {
    clear();
    block_ = std::move(o.block_);
  }
  return *this;
}

void SectionList::clear() {
  if (spilled()) spill().left();
  block_.reset();
}

uint64_t SectionList::word() const {
  uint64_t w = 0;
  if (block_) std::memcpy(&w, block_.get(), sizeof w);
  return w;
}

bool SectionList::spilled() const { return (word() & kInFile) != 0; }

void SectionList::StowTo(std::string& out) {
  const uint64_t w = word();
  const size_t n = sizeof w + (w == 0 ? 0 : spilled() ? sizeof(uint64_t) : byteCount());
  if (w == 0) {
    out.append(reinterpret_cast<const char*>(&w), sizeof w);
  } else {
    out.append(block_.get(), n);
  }
  // The file's bytes now belong to what was written out.
  block_.reset();
}

SectionList SectionList::Unstow(const char*& p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  SectionList list;
  if (w == 0) {
    p += sizeof w;
    return list;
  }
  const size_t n = sizeof w + ((w & kInFile) ? sizeof(uint64_t) : static_cast<size_t>(w));
  list.block_ = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(list.block_.get(), p, n);
  p += n;
  return list;
}

bool SectionList::SpillTo(const std::string& dir) { return spill().moveTo(dir); }

std::shared_ptr<const char[]> SectionList::bytes() const {
  if (!block_) return nullptr;
  if (!spilled()) return std::shared_ptr<const char[]>(std::shared_ptr<const char[]>(), block_.get() + sizeof(uint64_t));
  uint64_t at;
  std::memcpy(&at, block_.get() + sizeof(uint64_t), sizeof at);
  const size_t n = byteCount();
  auto copy = std::make_shared_for_overwrite<char[]>(n);
  spill().get(at, copy.get(), n);
  return copy;
}

bool operator==(const SectionList& a, const SectionList& b) {
  const size_t n = a.byteCount();
  if (n != b.byteCount()) return false;
  if (n == 0) return true;
  return std::memcmp(a.bytes().get(), b.bytes().get(), n) == 0;
}

void SectionList::push_back(const Section& s) {
  std::vector<Section> all(begin(), end());
  all.push_back(s);
  *this = SectionList(all);
}

size_t SectionList::size() const {
  size_t n = 0;
  const auto b = bytes();
  const char* end = b.get() + byteCount();
  for (const char* p = b.get(); p != end; p = skip(p)) ++n;
  return n;
}

SectionList::const_iterator SectionList::begin() const { return const_iterator(bytes(), 0, byteCount()); }

SectionList::const_iterator SectionList::end() const {
  return const_iterator(nullptr, byteCount(), byteCount());
}

SectionList::const_iterator::const_iterator(std::shared_ptr<const char[]> base, size_t at, size_t end)
    : base_(std::move(base)), at_(at), next_(at), end_(end) {
  if (at_ != end_) decode();
}

void SectionList::const_iterator::decode() {
  const char* const base = base_.get();
  const char* p = base + at_;
  // The name before stays in cur_.Name: its first part is this one's.
  const size_t shared = GetVarint(p);
  const size_t rest = GetVarint(p);
  cur_.Name.resize(shared);
  cur_.Name.append(p, rest);
  p += rest;
  switch (*p++) {
    case kHexDigest:
      hexOf(p, cur_.SHA256);
      p += kRawLen;
      break;
    case kText: {
      const size_t n = GetVarint(p);
      cur_.SHA256.assign(p, n);
      p += n;
      break;
    }
    case kEmptyDigest:
      cur_.SHA256 = kEmptyHex;
      break;
    default:  // kSameDigest
      hexOf(base + GetVarint(p), cur_.SHA256);
      break;
  }
  cur_.Size = static_cast<int64_t>(GetVarint(p));
  next_ = static_cast<size_t>(p - base);
}

SectionList::const_iterator& SectionList::const_iterator::operator++() {
  at_ = next_;
  if (at_ != end_) decode();
  return *this;
}

}  // namespace inv
