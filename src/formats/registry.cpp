// The registry behind its read-write lock, the fault guards, the member
// loop of registered containers.
#include "formats/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "formats/filecursor.h"
#include "platform/fault.h"
#include "platform/fileio.h"
#include "platform/unicode.h"

namespace formats {

const char kTooMuchToRead[] = "it unpacks to more than this build reads, so the rest was not checked";
// A prefix: the error's own message is appended to it.
const char kMemberNotOpened[] = "this member could not be opened, so nothing in it was checked: ";

namespace {

// Openers by suffix and decoders by name, both under lower-case keys and guarded by mu. The fields
// after the maps are derived from openers to make lookups cheap.
struct Registry {
  std::shared_mutex mu;
  // Ordered maps keep any listing of the registry independent of hashing.
  std::map<std::string, ContainerOpener> openers;
  std::map<std::string, StreamDecoder> decoders;
  // The openers' suffixes in the map's order, side by side, and the bytes
  // they end with: every file asks, and nearly every name ends with a
  // byte no suffix ends with.
  std::vector<std::pair<std::string_view, const ContainerOpener*>> suffixes;
  bool lastByte[256] = {};
  // Turns off the last-byte shortcut, since an empty suffix matches names whatever they end with.
  bool emptySuffix = false;
};

// Created on first call, so registrations made during static initialisation find it ready.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

// Hands out the one shared instance by reference: a change made through it applies to the whole
// process.
ReadLimits& readLimits() {
  static ReadLimits limits;
  return limits;
}

std::string lowerPath(std::string_view path) {
  // Plain ASCII needs no table; anything else goes through the Unicode
  // lower-casing, which can change a byte length.
  bool ascii = true;
  for (unsigned char c : path) ascii = ascii && c < 0x80;
  if (!ascii) return platform::utf8::ToLower(path);
  std::string out(path);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  // The length test must come first, or the subtraction would wrap around.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> tails) {
  for (auto t : tails)
    if (endsWith(s, t)) return true;
  return false;
}

// For an ASCII path nothing is copied: s_ views the caller's string, which must outlive this
// object, and letters are folded during comparison. At the first non-ASCII byte the whole path is
// lowered into lowered_ and s_ views that instead.
LowerPath::LowerPath(std::string_view path) : s_(path), fold_(true) {
  for (unsigned char c : path) {
    if (c >= 0x80) {
      lowered_ = lowerPath(path);
      s_ = lowered_;
      fold_ = false;
      break;
    }
  }
}

// tail must already be lower case. "A.TAR.GZ" matches ".gz", but no ASCII path matches ".GZ".
bool LowerPath::EndsWith(std::string_view tail) const {
  if (s_.size() < tail.size()) return false;
  const std::string_view end = s_.substr(s_.size() - tail.size());
  if (!fold_) return end == tail;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

bool LowerPath::EndsWithAny(std::initializer_list<std::string_view> tails) const {
  for (auto t : tails)
    if (EndsWith(t)) return true;
  return false;
}

namespace {
// Head of this thread's chain of held files, linked through prev_; other threads do not see them.
thread_local const HeldFile* tHeld = nullptr;
}  // namespace

HeldFile::HeldFile(const std::string& path, std::string_view bytes, uint32_t mode)
    : prev_(tHeld), path_(path), bytes_(bytes), mode_(mode) {
  tHeld = this;
}
// Puts the previous head back, so held files must be destroyed in reverse order of creation, on
// the thread that made them.
HeldFile::~HeldFile() { tHeld = prev_; }

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

// A held file with exactly this path is served from memory, the innermost first, without touching
// the disk. Otherwise only regular files are accepted.
platform::Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  for (const HeldFile* h = tHeld; h != nullptr; h = h->prev_) {
    if (h->path_ == path) return std::unique_ptr<FileSource>(new FileSource(h->bytes_, h->mode_, path));
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the file type could be
  // checked.
  int fd = platform::OpenWithoutLinks(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return platform::Fail(platform::Error::FromErrno("open", path));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the type and size belong to the very file
  // that will be read.
  if (::fstat(fd, &st) != 0) {
    // Built before the close, which may overwrite errno.
    auto err = platform::Error::FromErrno("stat", path);
    ::close(fd);
    return platform::Fail(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return platform::Fail(platform::Error::Path("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return platform::Fail(platform::Error::New("open " + path + ": not a regular file"));
  }
  return std::unique_ptr<FileSource>(
      new FileSource(fd, static_cast<int64_t>(st.st_size), static_cast<uint32_t>(st.st_mode), path));
}

// Sequential reading on top of ReadAt; pos_ moves only by what was actually read.
platform::Result<size_t> FileSource::Read(char* buf, size_t n) {
  auto got = ReadAt(buf, n, pos_);
  if (got) pos_ += static_cast<int64_t>(*got);
  return got;
}

platform::Result<size_t> FileSource::ReadAt(char* buf, size_t n, int64_t off) const {
  if (off < 0 || off >= size_) return size_t{0};
  // Limited to the size seen at opening: with 100 bytes, 64 asked at offset 90 become 10. Data
  // appended later is not seen.
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - off));
  if (fd_ < 0) {
    if (n) std::memcpy(buf, bytes_.data() + off, n);
    return n;
  }
  size_t done = 0;
  // pread may return less than asked, so it is repeated; a short result then means the file ended
  // early or an error came after some bytes.
  while (done < n) {
    ssize_t k = ::pread(fd_, buf + done, n - done, off + static_cast<int64_t>(done));
    if (k < 0) {
      if (errno == EINTR) continue;
      // Bytes already read are returned first; a lasting error shows when the caller reads on from
      // there.
      if (done) break;
      return platform::Fail(platform::Error::FromErrno("read", path_));
    }
    if (k == 0) break;
    done += static_cast<size_t>(k);
  }
  return done;
}

// nullopt means the file is on disk and has to be read with ReadAt; an empty view means the offset
// lies outside a file held in memory.
std::optional<std::string_view> FileSource::View(size_t n, int64_t off) const {
  if (fd_ >= 0) return std::nullopt;
  if (off < 0 || off >= size_) return std::string_view();
  return bytes_.substr(static_cast<size_t>(off), n);
}

void RegisterContainer(std::string_view suffix, ContainerOpener opener) {
  auto key = lowerPath(suffix);
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  // Registering a suffix again replaces its opener.
  r.openers[key] = std::move(opener);
  // Rebuilt in full, so that the order stays that of the map.
  r.suffixes.clear();
  for (const auto& [known, o] : r.openers) {
    r.suffixes.emplace_back(known, &o);
    if (known.empty()) {
      r.emptySuffix = true;
    } else {
      r.lastByte[static_cast<unsigned char>(known.back())] = true;
    }
  }
}

void RegisterDecoder(std::string_view name, StreamDecoder decoder) {
  auto key = lowerPath(name);
  std::unique_lock lock(registry().mu);
  registry().decoders[key] = std::move(decoder);
}

// Returns a copy of the opener, so it runs after the lock is released. If several suffixes fit,
// the first in byte order wins, not the longest: ".gz" would come before ".tar.gz".
std::optional<ContainerOpener> containerFor(std::string_view path) {
  const LowerPath lower(path);
  const Registry& r = registry();
  std::shared_lock lock(registry().mu);
  // An empty suffix, which every name ends with, marks no byte.
  if (!r.emptySuffix && (lower.Empty() || !r.lastByte[static_cast<unsigned char>(lower.Last())])) return std::nullopt;
  for (const auto& [suffix, opener] : r.suffixes) {
    if (lower.EndsWith(suffix)) return *opener;
  }
  return std::nullopt;
}

std::optional<StreamDecoder> decoderFor(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto key = lowerPath(name);
  std::shared_lock lock(registry().mu);
  auto it = registry().decoders.find(key);
  if (it == registry().decoders.end()) return std::nullopt;
  return it->second;
}

// The names returned are the keys that decoderFor looks up. Gzip and bzip2 suffixes are not in
// this list and give an empty string.
std::string compressionOf(std::string_view path) {
  static const std::pair<const char*, const char*> kSuffixes[] = {
      {".xz", "xz"},     {".txz", "xz"},   {".zst", "zstd"},     {".zstd", "zstd"},
      {".tzst", "zstd"}, {".lz4", "lz4"},  {".lzma", "lzma"},    {".z", "compress"},
      {".taz", "compress"},
  };
  const LowerPath lower(path);
  for (const auto& [suffix, name] : kSuffixes)
    if (lower.EndsWith(suffix)) return name;
  return "";
}

// Registered openers are called through here, so a fault in one becomes a failed result for this
// file instead of stopping the walk.
platform::Result<std::vector<Member>> safeOpen(const ContainerOpener& opener, const std::string& path) {
  return platform::Guard("a parser fault reading this file: %v",
                         [&]() -> platform::Result<std::vector<Member>> { return opener(path); });
}

platform::Result<ReadCloser> safeMemberOpen(const Member& member) {
  return platform::Guard("a parser fault reading this member: %v", [&]() -> platform::Result<ReadCloser> {
    // Checked first, so that a member without an Open function gets a clear message instead of a
    // fault from calling an empty one.
    if (!member.Open) return platform::Fail("the reader gave this member no way to open it");
    return member.Open();
  });
}

platform::Result<ReadCloser> safeDecode(const StreamDecoder& decoder, platform::Reader& in) {
  return platform::Guard("a decoder fault on this stream: %v",
                         [&]() -> platform::Result<ReadCloser> { return decoder(in); });
}

Member StoredMember(std::string name, std::shared_ptr<const platform::ReaderAt> file, int64_t off, int64_t size) {
  Member m;
  m.Name = std::move(name);
  m.Size = size;
  // The lambda copies the shared pointer, which keeps the file open as long as the member can be
  // opened. This has to precede the move of file on the next line.
  m.Open = [file, off, size]() -> platform::Result<ReadCloser> { return ReadCloser(FileWindow(file, off, size)); };
  m.Stored = Member::Window{std::move(file), off, size};
  return m;
}

// Carries a reason and no data: openRegistered marks the container with it and does not try to
// open it.
Member SealContainer(std::string reason) {
  Member m;
  m.ContainerSeal = std::move(reason);
  return m;
}

void markSealed(inv::Inventory& inv, std::string_view rel, std::string_view reason) {
  for (auto& e : inv.Entries) {
    // An empty Archive picks out the file's own entry; an entry for one of its members names the
    // container there.
    if (e.Path == rel && e.Archive.empty()) {
      // The first reason stays; later ones are ignored.
      if (e.Sealed.empty()) e.Sealed = std::string(reason);
      return;
    }
  }
}

namespace {

// A member's bytes are read through a reader that turns a fault thrown
// while reading into the end of that member's data, so a reader that
// faults part way leaves the bytes read so far hashed and the walk going.
class GuardedReader final : public platform::Reader {
 public:
  explicit GuardedReader(platform::Reader& r) : r_(r) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    return platform::Guard("a parser fault reading this member: %v",
                           [&]() -> platform::Result<size_t> { return r_.Read(buf, n); });
  }

 private:
  platform::Reader& r_;
};

}  // namespace

// False means only that no opener is registered for the name. A container that fails to open, or
// is read in part, still returns true and has the reason on its entry.
bool openRegistered(formats::MemberSink& sink, const std::string& path, const std::string& rel) {
  auto opener = containerFor(path);
  if (!opener) return false;
  auto members = safeOpen(*opener, path);
  if (!members) {
    markSealed(sink.Inv(), rel, "an opener that failed on this file: " + members.error().message());
    return true;
  }
  int64_t total = 0;
  for (const auto& m : *members) {
    if (!m.ContainerSeal.empty()) {
      markSealed(sink.Inv(), rel, m.ContainerSeal);
      // Goes on, so members listed after a seal are still read.
      continue;
    }
    // Checked between members, so the one that crosses the limit is still handed over. With a
    // limit of 100 and three members of 60 bytes, the totals seen are 0, 60 and 120, and only the
    // third is left out.
    if (total > readLimits().Container) {
      markSealed(sink.Inv(), rel, kTooMuchToRead);
      break;
    }
    if (sink.Late()) {
      markSealed(sink.Inv(), rel, kOutOfTime);
      break;
    }
    auto rc = safeMemberOpen(m);
    if (!rc) {
      // The failed member still gets an entry of its own, so the gap is visible in the inventory,
      // and the others go on.
      inv::Entry e;
      e.Path = inv::MemberName(m.Name);
      e.Archive = rel;
      e.Sealed = kMemberNotOpened + rc.error().message();
      sink.Inv().Entries.push_back(std::move(e));
      continue;
    }
    GuardedReader guarded(**rc);
    if (m.Stored) {
      // A second reader over the same bytes, independent of how far guarded has read; possible
      // only because the member lies unpacked in the file.
      platform::SectionReader again(*m.Stored->file, m.Stored->off, m.Stored->size);
      total += sink.HashStoredMember(guarded, again, m.Name, rel, 0).bytes;
    } else {
      total += sink.HashMember(guarded, m.Name, rel, 0).bytes;
    }
    rc->reset();  // closed before the next member is opened
  }
  return true;
}

}  // namespace formats
