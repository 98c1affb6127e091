// The gem reader. The outer tar is listed in one pass, the data payload's
// files with it. The payload's files are held in memory at the first open
// of one of them when they are small enough, so the gem is decompressed
// once more in all; a larger payload is streamed, its decompression kept
// going from one member to the next while they are opened in order.
#include "archive/gem.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "compress/allowance.h"
#include "compress/compress.h"
#include "archive/tar.h"
#include "platform/paths.h"
#include "platform/quote.h"

namespace archive {

namespace {

constexpr size_t kMaxMembers = 100000;
constexpr int64_t kMaxDeclared = int64_t{4} << 30;
// The most of a payload held in memory: most gems are far smaller, and a
// larger one is streamed instead. Past a few megabytes, writing the files
// into fresh memory costs more than decompressing the payload once again.
constexpr int64_t kMaxHeld = int64_t{16} << 20;
const char kData[] = "data.tar.gz";

std::string gemClean(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  return std::string(name);
}

// metadata.gz reads as metadata.yaml, checksums.yaml.gz as checksums.yaml.
std::string gemUngzName(std::string_view name) {
  std::string out(name.substr(0, name.size() - 3));
  if (out.find('.') == std::string::npos) out += ".yaml";
  return out;
}

// The gem's bytes front to back from its start, through the one file the
// opener took; member data the tar reader does not want is stepped over.
class fileStream final : public platform::Reader {
 public:
  explicit fileStream(std::shared_ptr<const platform::ReaderAt> f) : f_(std::move(f)) {}
  platform::Result<size_t> Read(char* buf, size_t n) override {
    auto got = f_->ReadAt(buf, n, pos_);
    if (got) pos_ += static_cast<int64_t>(*got);
    return got;
  }
  bool skip(uint64_t n) {
    const uint64_t left = static_cast<uint64_t>(f_->Size() - pos_);
    pos_ = n > left ? f_->Size() : pos_ + static_cast<int64_t>(n);
    return n <= left;
  }

 private:
  std::shared_ptr<const platform::ReaderAt> f_;
  int64_t pos_ = 0;
};

// A read position in the outer tar, and, once the payload is found, in the
// tar inside it. Members refer to one another: it stays where it is made.
struct cursor {
  explicit cursor(std::shared_ptr<const platform::ReaderAt> f)
      : stream(std::move(f)), outer(stream, [this](uint64_t n) { return stream.skip(n); }) {}
  cursor(const cursor&) = delete;
  cursor& operator=(const cursor&) = delete;
  fileStream stream;
  TarReader outer;
  std::unique_ptr<platform::Reader> gz;
  std::unique_ptr<TarReader> inner;
  size_t next = 0;  // the place of the payload's next regular file
};

// The reader of one member: what it reads through, and what it keeps alive.
class gemReadCloser final : public platform::Reader {
 public:
  gemReadCloser(std::unique_ptr<cursor> c, platform::Reader& from, std::function<void(std::unique_ptr<cursor>)> done)
      : c_(std::move(c)), from_(from), done_(std::move(done)) {}
  ~gemReadCloser() override {
    if (done_ && !failed_) done_(std::move(c_));
  }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    auto got = from_.Read(buf, n);
    if (!got) failed_ = true;
    return got;
  }

 private:
  std::unique_ptr<cursor> c_;
  platform::Reader& from_;
  std::function<void(std::unique_ptr<cursor>)> done_;
  bool failed_ = false;
};

// One gem's payload, shared by its data members.
class gemPayload : public std::enable_shared_from_this<gemPayload> {
 public:
  explicit gemPayload(std::shared_ptr<const platform::ReaderAt> f) : file_(std::move(f)) {}
  // The declared sizes of the payload's files, known once it is listed.
  void setDeclared(int64_t total) { declared_ = total; }
  platform::Result<formats::ReadCloser> open(size_t place, const std::string& name);

 private:
  bool load();
  platform::Result<std::unique_ptr<cursor>> startPayload();
  platform::Result<formats::ReadCloser> stream(size_t place, const std::string& name);

  std::shared_ptr<const platform::ReaderAt> file_;
  int64_t declared_ = 0;
  std::mutex mu_;
  bool tried_ = false, ok_ = false;
  std::string held_;
  std::vector<std::pair<size_t, size_t>> at_;  // offset and length in held_
  compression::Share share_;
  std::unique_ptr<cursor> spare_;  // where the last streamed member left off
};

platform::Result<std::unique_ptr<cursor>> gemPayload::startPayload() {
  auto c = std::make_unique<cursor>(file_);
  for (;;) {
    auto h = c->outer.Next();
    if (!h) return platform::Fail(platform::Error::Wrap("gem: walk to data.tar.gz", h.error()));
    if (!*h) return platform::Fail("gem: data.tar.gz not found");
    if (gemClean((*h)->Name) == kData) break;
  }
  auto gz = compression::NewGzipReader(c->outer);
  if (!gz) return platform::Fail(platform::Error::Wrap("gem: data.tar.gz gzip", gz.error()));
  c->gz = std::move(*gz);
  c->inner = std::make_unique<TarReader>(*c->gz);
  return c;
}

// Holds every file of the payload in memory, once; a failure is final.
bool gemPayload::load() {
  if (tried_) return ok_;
  tried_ = true;
  // The listing already summed the sizes: a payload too large to hold is
  // not decompressed just to find that out.
  if (declared_ > kMaxHeld) return false;
  auto fail = [this] {
    std::string().swap(held_);
    at_.clear();
    share_.Release();
    return false;
  };
  try {
    auto c = startPayload();
    if (!c) return fail();
    for (;;) {
      auto h = (*c)->inner->Next();
      if (!h) return fail();
      if (!*h) break;
      if (!(*h)->regular()) continue;
      const int64_t size = (*h)->Size;
      if (size < 0 || size > kMaxHeld - static_cast<int64_t>(held_.size())) return fail();
      share_.Cover(static_cast<int64_t>(held_.size()) + size);
      const size_t start = held_.size();
      held_.resize(start + static_cast<size_t>(size));
      size_t got = 0;
      while (got < static_cast<size_t>(size)) {
        auto k = (*c)->inner->Read(held_.data() + start + got, static_cast<size_t>(size) - got);
        if (!k || *k == 0) return fail();
        got += *k;
      }
      at_.emplace_back(start, static_cast<size_t>(size));
    }
  } catch (...) {
    return fail();
  }
  ok_ = true;
  return true;
}

platform::Result<formats::ReadCloser> gemPayload::open(size_t place, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (load()) {
      if (place >= at_.size()) return platform::Fail(fmt::format("gem: data file {} not found", platform::Quote(name)));
      // The reader keeps the payload, and so the bytes, alive.
      struct heldReader final : platform::Reader {
        heldReader(std::shared_ptr<gemPayload> p, std::string_view v) : p(std::move(p)), r(v) {}
        platform::Result<size_t> Read(char* buf, size_t n) override { return r.Read(buf, n); }
        std::shared_ptr<gemPayload> p;
        platform::StringReader r;
      };
      auto [off, len] = at_[place];
      return formats::ReadCloser(new heldReader(shared_from_this(), std::string_view(held_).substr(off, len)));
    }
  }
  return stream(place, name);
}

platform::Result<formats::ReadCloser> gemPayload::stream(size_t place, const std::string& name) {
  std::unique_ptr<cursor> c;
  {
    std::lock_guard lock(mu_);
    // Members opened in order go on from where the last one ended; one
    // opened out of order starts the payload again.
    if (spare_ && spare_->next <= place) c = std::move(spare_);
    spare_.reset();
  }
  if (!c) {
    auto started = startPayload();
    if (!started) return std::unexpected(started.error());
    c = std::move(*started);
  }
  for (;;) {
    auto h = c->inner->Next();
    if (!h) return platform::Fail(platform::Error::Wrap("gem: read data payload", h.error()));
    if (!*h) return platform::Fail(fmt::format("gem: data file {} not found", platform::Quote(name)));
    if (!(*h)->regular()) continue;
    if (c->next++ == place) break;
  }
  platform::Reader& from = *c->inner;
  std::weak_ptr<gemPayload> self = weak_from_this();
  return formats::ReadCloser(new gemReadCloser(std::move(c), from, [self](std::unique_ptr<cursor> done) {
    if (auto p = self.lock()) {
      std::lock_guard lock(p->mu_);
      p->spare_ = std::move(done);
    }
  }));
}

// An outer member, found again from the gem's start by its raw name.
platform::Result<formats::ReadCloser> openOuter(const std::shared_ptr<const platform::ReaderAt>& file, const std::string& raw, bool gz) {
  auto c = std::make_unique<cursor>(file);
  for (;;) {
    auto h = c->outer.Next();
    if (!h) return platform::Fail(platform::Error::Wrap(fmt::format("gem: walk to {}", platform::Quote(raw)), h.error()));
    if (!*h) return platform::Fail(fmt::format("gem: member {} not found", platform::Quote(raw)));
    if ((*h)->Name == raw) break;
  }
  platform::Reader* from = &c->outer;
  if (gz) {
    auto r = compression::NewGzipReader(c->outer);
    if (!r) return platform::Fail(platform::Error::Wrap(fmt::format("gem: gunzip {}", platform::Quote(raw)), r.error()));
    c->gz = std::move(*r);
    from = c->gz.get();
  }
  return formats::ReadCloser(new gemReadCloser(std::move(c), *from, nullptr));
}

platform::Status gemListData(TarReader& outer, const std::shared_ptr<gemPayload>& payload, int64_t& total,
                             std::vector<formats::Member>& members) {
  auto gz = compression::NewGzipReader(outer);
  if (!gz) return platform::Fail(platform::Error::Wrap("gem: data.tar.gz gzip", gz.error()));
  TarReader inner(**gz);
  size_t place = 0;
  for (;;) {
    auto h = inner.Next();
    if (!h) return platform::Fail(platform::Error::Wrap("gem: read data payload", h.error()));
    if (!*h) break;
    if (!(*h)->regular()) continue;
    const int64_t size = (*h)->Size;
    if (size < 0 || size > kMaxDeclared - total) return platform::Fail("gem: data payload expands past the read budget");
    total += size;
    std::string clean = gemClean((*h)->Name);
    formats::Member m;
    m.Name = platform::paths::Join({"data", clean});
    m.Size = size;
    m.Open = [payload, place, clean]() { return payload->open(place, clean); };
    members.push_back(std::move(m));
    place++;
    if (place > kMaxMembers) return platform::Fail("gem: too many data members");
  }
  payload->setDeclared(total);
  return {};
}

}  // namespace

platform::Result<std::vector<formats::Member>> gemOpen(const std::string& path) {
  auto opened = formats::FileSource::Open(path);
  if (!opened) return std::unexpected(opened.error());
  return gemAt(std::shared_ptr<const platform::ReaderAt>(std::move(*opened)));
}

platform::Result<std::vector<formats::Member>> gemAt(std::shared_ptr<const platform::ReaderAt> file) {
  auto payload = std::make_shared<gemPayload>(file);
  cursor c(file);
  std::vector<formats::Member> members;
  int64_t total = 0;
  for (;;) {
    auto h = c.outer.Next();
    if (!h) return platform::Fail(platform::Error::Wrap("gem: read outer tar", h.error()));
    if (!*h) return members;
    if (!(*h)->regular()) continue;
    const std::string raw = (*h)->Name;
    const std::string name = gemClean(raw);
    if (name == kData) {
      if (auto s = gemListData(c.outer, payload, total, members); !s) return std::unexpected(s.error());
    } else if (name.ends_with(".gz")) {
      formats::Member m;
      m.Name = gemUngzName(name);
      m.Open = [file, raw]() { return openOuter(file, raw, true); };
      members.push_back(std::move(m));
    } else {
      formats::Member m;
      m.Name = name;
      m.Size = (*h)->Size;
      m.Open = [file, raw]() { return openOuter(file, raw, false); };
      members.push_back(std::move(m));
    }
    if (members.size() > kMaxMembers) return platform::Fail("gem: too many members");
  }
}

}  // namespace archive
