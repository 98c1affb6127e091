#include "store/seal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <fmt/format.h>

#include "archive/unpack.h"
#include "formats/identify.h"
#include "formats/registry.h"
#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "walk/walk.h"

namespace store {
namespace json = platform::json;
using platform::Error;
using platform::Result;
using platform::Status;

namespace {

// The digest of lines given in order, each followed by "\n". The lines go
// to the digest in blocks: one update per short line costs more than the
// hashing itself.
class lineHasher {
 public:
  lineHasher() { block_.reserve(kBlock); }
  void add(std::string_view l) {
    if (block_.size() + l.size() + 1 > kBlock) {
      h_.Update(block_);
      block_.clear();
    }
    if (l.size() + 1 > kBlock) {
      h_.Update(l);
      h_.Update("\n");
      return;
    }
    block_.append(l);
    block_.push_back('\n');
  }
  std::string finish() {
    h_.Update(block_);
    return h_.FinishHex();
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  platform::Hasher h_;
  std::string block_;
};

// Texts enter the record digest as the inventory file keeps them: the file
// stores invalid UTF-8 as U+FFFD, and a digest of the unconverted bytes
// would never match the inventory read back. Valid text (nearly all of it)
// is appended as it is.
void appendKept(std::string& out, std::string_view s) {
  if (platform::utf8::Valid(s)) {
    out.append(s);
  } else {
    out.append(platform::utf8::ToValid(s));
  }
}

template <typename N>
void appendNumber(std::string& out, N n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Read through the list's own texts: a copy of them for every line would
// cost more than the line.
void appendJoined(std::string& out, const inv::TextList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    appendKept(out, list[i].view());
  }
}

// name=count pairs in name order, joined with ",".
void appendCounts(std::string& out, const inv::FlatMap<std::string, int64_t>& counts) {
  bool first = true;
  for (const auto& [k, n] : counts) {  // already in key order
    if (!first) out.push_back(',');
    first = false;
    appendKept(out, k);
    out.push_back('=');
    appendNumber(out, n);
  }
}

// The record digest's line of one entry: its kept fields between "|",
// lists joined with "," and counts as "name=count". namesValid says the
// path and archive were found valid UTF-8 already; a digest held as its
// bytes is written as hex digits, which need no look either.
void appendRecordLine(std::string& line, const inv::Entry& e, bool namesValid = false) {
  const auto text = [&](std::string_view s) {
    appendKept(line, s);
    line.push_back('|');
  };
  const auto number = [&](auto n) {
    appendNumber(line, n);
    line.push_back('|');
  };
  if (namesValid) {
    line.append(e.Path).append("|").append(e.Archive).append("|");
  } else {
    text(e.Path);
    text(e.Archive);
  }
  char digest[inv::Digest::kScratch];
  if (e.SHA256.hexBytes() != nullptr) {
    line.append(e.SHA256.view(digest)).push_back('|');
  } else {
    text(e.SHA256.view(digest));
  }
  number(e.Mode);
  text(e.Link);
  text(e.Sealed);
  number(e.Size);
  appendJoined(line, e.Caps);
  line.push_back('|');
  appendJoined(line, e.Dests);
  line.push_back('|');
  appendCounts(line, e.Counts);
  line.append(e.Container ? "|true" : "|false");
}

// The record digest hashes its lines in byte order. A large tree's lines
// are tens of megabytes, so they are put in order without being written
// out whole: an entry's line begins with "path|archive|", which nearly
// always decides where it goes, and the rest of the line is written only
// for the rare pair that start leaves level. The starts are copied side
// by side in entry order, so the sort reads them as it would read the
// lines. Lines that do not begin with the entry's own text (a name that
// is not valid UTF-8, kept as U+FFFD) and the folders' lines are written
// out and compared whole.
class recordLines {
 public:
  explicit recordLines(const inv::Inventory& inv) : entries_(inv.Entries) {
    std::vector<bool> plain(entries_.size());
    size_t room = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const inv::Entry& e = entries_[i];
      plain[i] = platform::utf8::Valid(e.Path) && platform::utf8::Valid(e.Archive);
      if (plain[i]) room += e.Path.size() + e.Archive.size() + 2;
    }
    // Reserved once: the views below point into it.
    starts_.reserve(room);
    refs_.reserve(entries_.size() + inv.Dirs.size() + 1);
    for (size_t i = 0; i < entries_.size(); ++i) {
      const inv::Entry& e = entries_[i];
      if (!plain[i]) {
        std::string line;
        appendRecordLine(line, e);
        texts_.push_back(std::move(line));
        continue;
      }
      const size_t at = starts_.size();
      starts_.append(e.Path).append("|").append(e.Archive).append("|");
      refs_.push_back({std::string_view(starts_).substr(at), i, true});
    }
    for (const inv::DirStamp& d : inv.Dirs) {
      std::string line = "dir|";
      appendKept(line, d.Path);
      line.push_back('|');
      appendNumber(line, d.When);
      texts_.push_back(std::move(line));
    }
    if (inv.JournalID != 0) texts_.push_back(fmt::format("usn|{}|{}", inv.JournalID, inv.JournalNext));
    // The written lines stay put from here on, so their views hold.
    for (size_t i = 0; i < texts_.size(); ++i) refs_.push_back({texts_[i], i, false});
  }

  std::string digest() {
    const auto less = [this](const ref& a, const ref& b) {
      const size_t n = std::min(a.start.size(), b.start.size());
      if (const int c = std::char_traits<char>::compare(a.start.data(), b.start.data(), n); c != 0) return c < 0;
      return whole(a) < whole(b);
    };
    // The entries come in path order, which the lines' order leaves only
    // where one name begins another ("|" sorts after "." and "/"), and the
    // folders' lines in walk order: the lines are already in long ordered
    // runs, so the runs are found and merged rather than sorted again.
    // Lines that compare level are the same text, so their order does not
    // reach the digest.
    std::vector<size_t> bounds{0};
    for (size_t i = 1; i < refs_.size(); ++i) {
      if (less(refs_[i], refs_[i - 1])) bounds.push_back(i);
    }
    bounds.push_back(refs_.size());
    while (bounds.size() > 2) {
      const size_t runs = bounds.size() - 1;
      std::vector<size_t> merged{0};
      for (size_t j = 0; j < runs; j += 2) {
        if (j + 1 < runs) {
          std::inplace_merge(refs_.begin() + static_cast<ptrdiff_t>(bounds[j]),
                             refs_.begin() + static_cast<ptrdiff_t>(bounds[j + 1]),
                             refs_.begin() + static_cast<ptrdiff_t>(bounds[j + 2]), less);
        }
        merged.push_back(bounds[std::min(j + 2, runs)]);
      }
      bounds = std::move(merged);
    }
    lineHasher h;
    std::string line;
    for (const ref& r : refs_) {
      if (!r.entry) {
        h.add(texts_[r.at]);
        continue;
      }
      line.clear();
      appendRecordLine(line, entries_[r.at], true);
      h.add(line);
    }
    return h.finish();
  }

 private:
  struct ref {
    std::string_view start;  // how the line begins: "path|archive|", or the written line
    size_t at;               // the entry, or the written line
    bool entry;
  };

  std::string whole(const ref& r) const {
    if (!r.entry) return texts_[r.at];
    std::string line;
    appendRecordLine(line, entries_[r.at], true);
    return line;
  }

  const std::vector<inv::Entry>& entries_;
  std::string starts_;
  std::vector<std::string> texts_;
  std::vector<ref> refs_;
};

compare::Finding sealFinding(std::string path, std::string sha, std::string reason) {
  compare::Finding f;
  f.Entry.Path = std::move(path);
  f.Entry.SHA256 = std::move(sha);
  f.Reason = std::move(reason);
  return f;
}

Status readSeal(const json::Value& v, Seal& s, json::Where& w) {
  static constexpr json::FieldSpec<Seal> fields[] = {
      json::Field<&Seal::Release>("release"), json::Field<&Seal::Inputs>("inputs"),
      json::Field<&Seal::Output>("output"),   json::Field<&Seal::Files>("files"),
      json::Field<&Seal::Prev>("prev"),       json::Field<&Seal::Height>("height"),
      json::Field<&Seal::Record>("record"),   json::Field<&Seal::ID>("id"),
  };
  return json::ReadObject(v, s, fields, "Seal", w);
}

void sortByHeight(std::vector<Seal>& seals) {
  std::stable_sort(seals.begin(), seals.end(),
                   [](const Seal& a, const Seal& b) { return a.Height < b.Height; });
}

}  // namespace

std::string Seal::computeID() const {
  platform::Hasher h;
  for (const std::string* f : {&Release, &Inputs, &Output, &Prev, &Record}) {
    h.Update(*f);
    h.Update(std::string_view("\0", 1));
  }
  h.Update(fmt::format("{}|{}", Files, Height));
  return h.FinishHex();
}

bool isSeal(std::string_view name) {
  static constexpr std::string_view kName = ".kelt/seal.json";
  static constexpr std::string_view kTail = "/.kelt/seal.json";
  return name == kName || (name.size() >= kTail.size() && name.substr(name.size() - kTail.size()) == kTail);
}

std::string Digest(const std::vector<const inv::Inventory*>& inventories) {
  // The digests go in their texts' order, each once. Nearly all are 64 hex
  // digits held as their bytes, which sort as those texts do: read as four
  // big-endian words they are put in order by plain comparisons. Any other
  // text (none at all for an entry that could not be read) is sorted as
  // text apart, and the two lists are merged by text; a hex text never
  // equals another one.
  using words = std::array<uint64_t, 4>;
  std::vector<words> hex;
  std::vector<std::string> other;
  for (const inv::Inventory* inv : inventories) {
    if (inv == nullptr) continue;
    hex.reserve(hex.size() + inv->Entries.size());
    for (const inv::Entry& e : inv->Entries) {
      if (isSeal(e.Path)) continue;
      const unsigned char* raw = e.SHA256.hexBytes();
      if (raw == nullptr) {
        other.push_back(e.SHA256.str());
        continue;
      }
      words w;
      for (size_t i = 0; i < w.size(); ++i) {
        uint64_t v = 0;
        for (size_t k = 0; k < 8; ++k) v = v << 8 | raw[8 * i + k];
        w[i] = v;
      }
      hex.push_back(w);
    }
  }
  std::sort(hex.begin(), hex.end());
  hex.erase(std::unique(hex.begin(), hex.end()), hex.end());
  std::sort(other.begin(), other.end());
  other.erase(std::unique(other.begin(), other.end()), other.end());
  lineHasher h;
  size_t next = 0;  // in other
  unsigned char raw[32];
  char text[64];
  for (const words& w : hex) {
    for (size_t i = 0; i < w.size(); ++i) {
      for (size_t k = 0; k < 8; ++k) raw[8 * i + k] = static_cast<unsigned char>(w[i] >> (56 - 8 * k));
    }
    inv::HexDigestText(raw, text);
    const std::string_view t(text, sizeof text);
    for (; next < other.size() && other[next] < t; ++next) h.add(other[next]);
    h.add(t);
  }
  for (; next < other.size(); ++next) h.add(other[next]);
  return h.finish();
}

std::string Digest(const std::vector<inv::Inventory>& inventories) {
  std::vector<const inv::Inventory*> ptrs;
  for (const auto& i : inventories) ptrs.push_back(&i);
  return Digest(ptrs);
}

std::string countLine(const inv::FlatMap<std::string, int64_t>& counts) {
  std::string out;
  appendCounts(out, counts);
  return out;
}

std::string RecordDigest(const inv::Inventory* inventory) {
  if (inventory == nullptr) return "";
  return recordLines(*inventory).digest();
}

std::string RecordDigest(const inv::Inventory& inventory) { return RecordDigest(&inventory); }

Seal NewSeal(const std::string& release, const inv::Inventory& target,
             const std::vector<const inv::Inventory*>& causes, const std::optional<Seal>& previous) {
  Seal s;
  s.Release = release;
  s.Inputs = Digest(causes);
  s.Output = Digest(std::vector<const inv::Inventory*>{&target});
  s.Record = RecordDigest(target);
  s.Files = static_cast<int64_t>(target.Entries.size());
  if (previous) {
    s.Height = previous->Height + 1;
    s.Prev = previous->ID;
  } else {
    s.Height = 1;
  }
  s.ID = s.computeID();
  return s;
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string EncodeSeal(const Seal& s) {
  json::Writer w;
  w.BeginObject();
  w.Member("release", s.Release);
  w.Member("inputs", s.Inputs);
  w.Member("output", s.Output);
  w.Member("files", s.Files);
  if (!s.Prev.empty()) w.Member("prev", s.Prev);
  w.Member("height", s.Height);
  if (!s.Record.empty()) w.Member("record", s.Record);
  w.Member("id", s.ID);
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

Result<Seal> DecodeSeal(std::string text) {
  auto doc = json::Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  Seal s;
  json::Where w;
  if (auto st = readSeal(doc->root(), s, w); !st) return std::unexpected(st.error());
  // Any JSON object decodes, unknown keys ignored; one without the fields
  // every seal is written with (an inventory, a diff record) is not a seal.
  if (s.ID.empty() || s.Inputs.empty() || s.Output.empty() || s.Height < 1) {
    return platform::Fail("this is not a seal: it holds no seal id, height or digests");
  }
  return s;
}

Status WriteSeal(const Seal& seal, const std::string& path) {
  std::string text = EncodeSeal(seal);
  if (path == "-") return platform::WriteStdout(text);
  return platform::WriteFile(path, text, 0644);
}

Result<Seal> LoadSeal(const std::string& path) {
  auto text = platform::ReadBoundedFile(path, kMaxSealFile);
  if (!text) return std::unexpected(text.error());
  auto s = DecodeSeal(std::move(*text));
  if (!s) return std::unexpected(Error::Wrap(path, s.error()));
  return s;
}

Result<std::vector<Seal>> LoadLedger(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<Seal>{};
    return std::unexpected(Error::FromErrno("open", folder));
  }
  std::vector<std::pair<std::string, bool>> names;
  errno = 0;
  while (struct dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    bool dir = false;
    if (de->d_type == DT_DIR) {
      dir = true;
    } else if (de->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = platform::paths::Join({folder, name});
      dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::move(name), dir);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<Seal> seals;
  for (const auto& [name, dir] : names) {
    if (dir || name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
    auto s = LoadSeal(platform::paths::Join({folder, name}));
    if (!s) return std::unexpected(s.error());
    seals.push_back(std::move(*s));
  }
  sortByHeight(seals);
  return seals;
}

std::vector<compare::Finding> VerifyChain(const std::vector<Seal>& seals) {
  std::vector<compare::Finding> out;
  for (size_t i = 0; i < seals.size(); ++i) {
    const Seal& s = seals[i];
    if (s.computeID() != s.ID) {
      out.push_back(sealFinding(s.Release, s.ID,
                                "seal contents do not match its own id, someone edited this receipt"));
    }
    if (i > 0 && s.Prev != seals[i - 1].ID) {
      out.push_back(sealFinding(s.Release, s.Prev,
                                "does not point at " + seals[i - 1].Release + ", the chain breaks here"));
    }
  }
  return out;
}

std::vector<compare::Finding> CheckLedger(const std::vector<Seal>& seals, int64_t below) {
  if (seals.empty()) return {};
  const Seal& newest = seals.back();
  int64_t count = below + static_cast<int64_t>(seals.size());
  if (count < newest.Height) {
    return {sealFinding(newest.Release, "",
                        fmt::format("this ledger holds {} seals, but the newest claims to be number {}, so {} missing",
                                    count, newest.Height, plural(newest.Height - count, "seal is", "seals are")))};
  }
  return VerifyChain(seals);
}

std::vector<std::string> DownloadDigests(const inv::Inventory& download, bool fileArtifact,
                                         const inv::Inventory* nested) {
  // A walked archive holds an entry of its own, whose bytes embed the seal
  // and so can never be in the seal's output.
  std::string own;
  if (fileArtifact) {
    for (const inv::Entry& e : download.Entries) {
      if (e.Archive.empty()) own = e.Path;
    }
  }
  inv::Inventory every, direct;
  for (const inv::Entry& e : download.Entries) {
    if (fileArtifact && e.Archive.empty() && e.Path == own) continue;
    every.Entries.push_back(e);
    // What a walk that opens nothing would have made: a folder's own files,
    // or an archive's own members.
    if (e.Archive == (fileArtifact ? own : std::string())) direct.Entries.push_back(e);
  }
  std::vector<std::string> out{Digest(std::vector<const inv::Inventory*>{&every})};
  if (std::string d = Digest(std::vector<const inv::Inventory*>{&direct}); d != out[0]) out.push_back(d);
  if (nested != nullptr && !nested->Entries.empty()) {
    // What a record of the folder the archive was packed from holds when
    // it opened the containers in it.
    if (std::string d = Digest(std::vector<const inv::Inventory*>{&every, nested});
        std::find(out.begin(), out.end(), d) == out.end()) {
      out.push_back(d);
    }
  }
  return out;
}

bool OutputMatches(const inv::Inventory& download, const Seal& shipped, bool fileArtifact,
                   const inv::Inventory* nested) {
  const std::vector<std::string> digests = DownloadDigests(download, fileArtifact, nested);
  return std::find(digests.begin(), digests.end(), shipped.Output) != digests.end();
}

namespace {

// A private folder for copies of members, removed with what is in it when
// it goes out of scope (it only ever holds files this process made).
class asideFolder {
 public:
  static Result<asideFolder> Make() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = platform::paths::Join({t != nullptr && *t != '\0' ? t : "/tmp", "kelt-audit-XXXXXX"});
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(Error::FromErrno("mkdtemp", tmpl));
    return asideFolder(std::move(tmpl));
  }
  asideFolder(asideFolder&& o) noexcept : dir_(std::move(o.dir_)) { o.dir_.clear(); }
  asideFolder(const asideFolder&) = delete;
  asideFolder& operator=(const asideFolder&) = delete;
  asideFolder& operator=(asideFolder&&) = delete;
  ~asideFolder() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  explicit asideFolder(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// The name a member's copy gets: its own last part, so that the walk
// takes it by the same suffix as the file it was packed from.
std::string asideName(std::string_view member) {
  std::string name(member.substr(member.rfind('/') == std::string_view::npos ? 0 : member.rfind('/') + 1));
  if (name.empty() || name == "." || name == "..") return "member";
  return name;
}

// Reads up to n bytes of r onto out; false on a read error.
bool readUpTo(platform::Reader& r, std::string& out, size_t n) {
  char buf[64 * 1024];
  while (out.size() < n) {
    auto k = r.Read(buf, std::min(sizeof buf, n - out.size()));
    if (!k) return false;
    if (*k == 0) break;
    out.append(buf, *k);
  }
  return true;
}

// Copies the rest of r after head into a new file at path, at most limit
// bytes in all; false when it would not fit or could not be written, and
// then nothing is left at path.
bool copyAside(platform::Reader& r, std::string_view head, const std::string& path, int64_t limit) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto put = [fd](std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  bool ok = put(head);
  int64_t total = static_cast<int64_t>(head.size());
  char buf[64 * 1024];
  while (ok) {
    auto k = r.Read(buf, sizeof buf);
    if (!k) {
      ok = false;
      break;
    }
    if (*k == 0) break;
    total += static_cast<int64_t>(*k);
    ok = total <= limit && put(std::string_view(buf, *k));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

Result<inv::Inventory> NestedMembers(const std::string& archive) {
  auto aside = asideFolder::Make();
  if (!aside) return std::unexpected(aside.error());
  inv::Inventory out;
  platform::Status failed;
  walk::Options opts;
  opts.Unpack = true;
  const int64_t limit = formats::readLimits().Member;
  auto st = archive::eachMember(
      archive, [](std::string_view name) { return !isSeal(name); },
      [&](std::string_view name, platform::Reader& r) {
        std::string head;
        if (!readUpTo(r, head, formats::kIdentifyHead)) return true;
        if (!formats::holdsFiles(formats::IdentifyHead(head), name)) return true;
        const std::string copy = platform::paths::Join({aside->dir(), asideName(name)});
        if (!copyAside(r, head, copy, limit)) return true;
        auto walked = walk::Walk("download", copy, opts);
        ::unlink(copy.c_str());
        if (!walked) {
          failed = std::unexpected(walked.error());
          return false;
        }
        for (inv::Entry& e : walked->Entries) {
          if (!e.Archive.empty()) out.Entries.push_back(std::move(e));
        }
        return true;
      });
  if (!st) return std::unexpected(st.error());
  if (!failed) return std::unexpected(failed.error());
  return out;
}

std::vector<compare::Finding> Audit(const inv::Inventory& download, const Seal& shipped, const std::vector<Seal>& ledger,
                                    bool fileArtifact, const inv::Inventory* nested) {
  std::vector<compare::Finding> out;
  if (!OutputMatches(download, shipped, fileArtifact, nested)) {
    out.push_back(sealFinding(shipped.Release, DownloadDigests(download, fileArtifact, nullptr)[0],
                              "the files that arrived do not match the seal shipped with them"));
  }
  if (shipped.computeID() != shipped.ID) {
    out.push_back(sealFinding(shipped.Release, shipped.ID, "the shipped seal does not match its own id"));
  }
  if (!ledger.empty()) {
    std::vector<Seal> copy = ledger;
    bool have = std::any_of(copy.begin(), copy.end(), [&](const Seal& s) { return s.ID == shipped.ID; });
    if (!have) copy.push_back(shipped);
    sortByHeight(copy);
    auto more = CheckLedger(copy);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<compare::Finding> CompareSeals(const Seal& previous, const Seal& current) {
  if (previous.Inputs == current.Inputs && previous.Output != current.Output) {
    return {sealFinding("<build output>", current.Output, "the output changed while every input stayed the same")};
  }
  return {};
}

Result<std::optional<Seal>> EmbeddedSeal(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error::FromErrno("stat", path));
  if (S_ISDIR(st.st_mode)) {
    std::string file = platform::paths::Join({path, ".kelt", "seal.json"});
    struct stat fst;
    if (::lstat(file.c_str(), &fst) != 0) return std::optional<Seal>{};
    auto text = platform::ReadFile(file);
    if (!text) return std::unexpected(Error::Wrap("the seal inside " + path + " is not readable", text.error()));
    auto s = DecodeSeal(std::move(*text));
    if (!s) return std::unexpected(Error::Wrap("the seal inside " + path + " is not readable", s.error()));
    return std::optional<Seal>(std::move(*s));
  }
  auto bytes = archive::memberBytes(path, [](std::string_view name) { return isSeal(name); });
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::optional<Seal>{};
  auto s = DecodeSeal(std::move(*bytes));
  if (!s) return std::unexpected(Error::Wrap("the seal inside " + path + " is not readable", s.error()));
  return std::optional<Seal>(std::move(*s));
}

}  // namespace store
