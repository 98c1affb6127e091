// The saved-image reader. The plain form indexes the outer tar once, keeping
// where each member's data starts, and reads configs and layers again
// through the same descriptor from there; the gzip form cannot go back, so
// it reads every layer during its single pass and keeps their entries.
#include "archive/image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "compress/compress.h"
#include "formats/filecursor.h"
#include "archive/imageconfig.h"
#include "formats/registry.h"
#include "archive/tar.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/paths.h"

namespace archive {

// Set when the small JSON members outgrow their common total, or when the index walk stops with
// descriptors still queued.
const char kImageTooManyParts[] = "it holds more of these than this build reads, so the rest was not checked";
// Covers two limits: entries kept over all layers, and entries applied while folding.
const char kImageTooManyFiles[] = "it holds more files than this build reads, so the rest was not checked";
const char kImageLayerMissing[] =
    "the manifest names a layer that is not in the file, so the rest was not checked";
// The layer starts with the gzip mark, but no gzip reader could be made for it.
const char kImageLayerUnreadable[] = "a layer in it is not readable, so the rest was not checked";
// The layer's tar gave an error between members; the entries read before it are still folded.
const char kImageLayerStopped[] = "this build stopped part way through a layer, so the rest was not checked";
const char kImageNotRead[] =
    "it looks like a saved container image that this build could not read as one, so its layers were not checked";

// One object for the whole process, handed out by reference: a change made through it applies to
// later reads of the limits.
ImageLimits& imageLimits() {
  static ImageLimits limits;
  return limits;
}

namespace json = platform::json;

namespace {

// Also the ceiling for any peek: a look longer than this would fill the buffer, ask for zero bytes
// and take the answer for the end of the data.
constexpr size_t kPeekBuffer = 4096;
constexpr size_t kTarBlock = 512;
// A manifest may name one big layer over and over, in one image or in many;
// the fold of one file does at most this many times the entry limit in
// layer entries applied, so such a file ends in its sentence, not a hang.
constexpr int64_t kFoldRounds = 4;

// ------------------------------------------------------------ JSON records

struct dockerManifest {
  // Both manifest forms end up in this record. For an OCI image the Config and Layers strings are
  // blob paths built from digests, so the folding code needs no second case.
  std::string Config;
  std::vector<std::string> RepoTags;
  std::vector<std::string> Layers;
};

struct ociDescriptor {
  std::string MediaType;
  std::string Digest;
  std::map<std::string, std::string> Annotations;
};

struct ociIndex {
  std::vector<ociDescriptor> Manifests;
};

struct ociManifest {
  ociDescriptor Config;
  std::vector<ociDescriptor> Layers;
};

platform::Status Read(const json::Value& v, dockerManifest& m, json::Where& w) {
  static constexpr json::FieldSpec<dockerManifest> fields[] = {
      json::Field<&dockerManifest::Config>("Config"),
      json::Field<&dockerManifest::RepoTags>("RepoTags"),
      json::Field<&dockerManifest::Layers>("Layers"),
  };
  return json::ReadObject(v, m, fields, "dockerManifest", w);
}

platform::Status Read(const json::Value& v, ociDescriptor& d, json::Where& w) {
  static constexpr json::FieldSpec<ociDescriptor> fields[] = {
      json::Field<&ociDescriptor::MediaType>("mediaType"),
      json::Field<&ociDescriptor::Digest>("digest"),
      json::Field<&ociDescriptor::Annotations>("annotations"),
  };
  return json::ReadObject(v, d, fields, "ociDescriptor", w);
}

platform::Status Read(const json::Value& v, ociIndex& x, json::Where& w) {
  static constexpr json::FieldSpec<ociIndex> fields[] = {
      json::Field<&ociIndex::Manifests>("manifests"),
  };
  return json::ReadObject(v, x, fields, "ociIndex", w);
}

platform::Status Read(const json::Value& v, ociManifest& m, json::Where& w) {
  static constexpr json::FieldSpec<ociManifest> fields[] = {
      json::Field<&ociManifest::Config>("config"),
      json::Field<&ociManifest::Layers>("layers"),
  };
  return json::ReadObject(v, m, fields, "ociManifest", w);
}

// A document that does not decode gives nothing at all, so a half-filled record never reaches the
// caller.
template <class T>
std::optional<T> decode(const std::string& bytes) {
  T out{};
  if (!json::Decode(bytes, out)) return std::nullopt;
  return out;
}

// ------------------------------------------------------------ byte sources

std::string cleanName(std::string_view name) { return platform::paths::Clean(name); }

std::string cleanStripped(std::string_view name) {
  std::string c = cleanName(name);
  if (c.starts_with("./")) c = cleanName(std::string_view(c).substr(2));
  return c;
}

// Looks ahead into one member without using up what it saw.
class peeker final : public platform::Reader {
 public:
  // Holds only a reference: the wrapped reader has to outlive the peeker, and should be read
  // through it from here on, since a peek may have taken more bytes than it was asked for.
  explicit peeker(platform::Reader& in) : in_(in) {}

  // A member shorter than two bytes is simply not gzip; the size test also keeps the indexing in
  // range.
  bool gzipped() {
    auto p = peek(2);
    return p.size() == 2 && p[0] == '\x1f' && p[1] == '\x8b';
  }
  // The tar magic sits at offset 257. Only its five letters are compared, so the POSIX form and
  // the GNU form, which differ in the byte after them, both pass.
  bool tarred() {
    auto p = peek(263);
    return p.size() == 263 && p.substr(257, 5) == "ustar";
  }
  // Image builders write an empty layer as the two zero blocks that end a
  // tar, with no header at all before them.
  bool zeroBlock() {
    auto p = peek(kTarBlock);
    return p.size() == kTarBlock && p.find_first_not_of('\0') == std::string_view::npos;
  }
  // Decides on the first byte alone, so JSON that begins with white space does not count.
  bool structured() {
    auto p = peek(1);
    return p.size() == 1 && (p[0] == '{' || p[0] == '[');
  }

  // Hands out the peeked bytes first, then an error or end met while peeking, then reads straight
  // through. A read that empties the buffer may return fewer bytes than asked: with 263 left and
  // 512 wanted it gives 263.
  platform::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < buf_.size()) {
      size_t k = std::min(n, buf_.size() - pos_);
      std::memcpy(buf, buf_.data() + pos_, k);
      pos_ += k;
      return k;
    }
    if (err_) return std::unexpected(*err_);
    if (eof_) return size_t{0};
    return in_.Read(buf, n);
  }

 private:
  // Returns up to n unread bytes without consuming them, fewer only at the end or on an error. The
  // view points into buf_, so the next peek can invalidate it. Later, longer looks reuse what is
  // there: a look at 2 bytes usually fills enough for the looks at 263 and 512.
  std::string_view peek(size_t n) {
    if (buf_.size() - pos_ < n) {
      buf_.erase(0, pos_);
      pos_ = 0;
      while (buf_.size() < n && !eof_ && !err_) {
        char tmp[kPeekBuffer];
        auto k = in_.Read(tmp, kPeekBuffer - buf_.size());
        if (!k) {
          // Kept rather than returned, so the bytes read before the error are still delivered and
          // Read reports it after them.
          err_ = k.error();
        } else if (*k == 0) {
          eof_ = true;
        } else {
          buf_.append(tmp, *k);
        }
      }
    }
    return std::string_view(buf_).substr(pos_, n);
  }

  platform::Reader& in_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::optional<platform::Error> err_;
};

// Steps a tar reader over member data by moving the file position.
std::function<bool(uint64_t)> seekingSkip(formats::FileSource& f) {
  // The file is captured by reference and must outlive the tar reader that holds this function.
  // With a size of 1000, a position of 600 and n of 500, only 400 bytes are left: the position
  // goes to 1000 and the false result tells of a member cut short.
  return [&f](uint64_t n) {
    uint64_t left = static_cast<uint64_t>(f.Size() - f.Tell());
    if (n > left) {
      f.SeekTo(f.Size());
      return false;
    }
    f.SeekTo(f.Tell() + static_cast<int64_t>(n));
    return true;
  };
}

// Up to limit bytes of r; nothing on a read error.
std::optional<std::string> readSome(platform::Reader& r, int64_t limit) {
  std::string out;
  char buf[64 * 1024];
  // Stops at the limit or at the end of r, whichever comes first, and the caller is not told
  // which. A limit of 100 KiB asks for at most 64 KiB, then for what remains.
  while (static_cast<int64_t>(out.size()) < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, limit - static_cast<int64_t>(out.size())));
    auto k = r.Read(buf, want);
    if (!k) return std::nullopt;
    if (*k == 0) break;
    out.append(buf, *k);
  }
  return out;
}

// Types 1 to 6 are hard links, symbolic links, character and block devices, folders and pipes. A
// size in such a header describes no bytes that follow, so indexPlain records zero for them.
bool hasData(char type) {
  return !(type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6');
}

// ------------------------------------------------------------ one image file

// One read layer: its files and links by cleaned path, the paths it
// removes and the folders whose lower contents it hides.
struct layerContent {
  std::map<std::string, inv::Entry> files;
  std::set<std::string> gone;
  std::set<std::string> cleared;
  // A plain removal marker puts its path into both gone and cleared, so it counts as two.
  int64_t count() const { return static_cast<int64_t>(files.size() + gone.size() + cleared.size()); }
};
using layerPtr = std::shared_ptr<layerContent>;

// The fields are independent. Content with a reason is a layer read in part and still worth
// folding; a reason with no content means there is nothing to fold; an empty reason means nothing
// new to report.
struct layerResult {
  layerPtr content;
  std::string reason;
};

struct memberAt {
  int64_t off = 0;
  int64_t size = 0;
};

// Finds the manifests and layers of one file in either form. With stream false, indexPlain notes
// positions and later calls read on demand; with stream true, readGzip reads everything first and
// later calls answer only from what it kept. One of the two has to run before raw, manifests or
// layer. The sink is borrowed for hashing and must outlive the object.
class imageParts {
 public:
  imageParts(formats::MemberSink& sink, bool stream) : sink_(sink), stream_(stream) {}

  bool indexPlain(const std::string& path);
  bool readGzip(const std::string& path);

  std::optional<std::string> raw(std::string_view name, int64_t limit);
  const std::vector<dockerManifest>& manifests();
  layerResult layer(std::string_view name);
  // Drops the cached copy only; kept_ does not go down. After it the gzip form can no longer
  // supply the layer and the plain form would read it again, so it belongs after the last use.
  void forget(const std::string& name) { read_.erase(cleanName(name)); }

  // The latest thing that went wrong, replacing any earlier one; empty while nothing has.
  std::string why;
  int64_t foldWork = 0;  // layer entries applied by the folds so far

 private:
  std::vector<dockerManifest> ociManifests();
  void keepSmall(const std::string& name, std::string bytes);
  layerResult readLayer(platform::Reader& r);
  // Adds a read layer under the entry limit; false when it was dropped.
  bool keepLayer(const std::string& name, layerResult& got);

  formats::MemberSink& sink_;
  bool stream_;
  std::unique_ptr<formats::FileSource> file_;
  // Regular files only, while at_ holds members of every type. In the plain form each name here is
  // also in at_, which is why the at() lookups cannot throw.
  std::set<std::string> names_;
  std::unordered_map<std::string, memberAt> at_;
  std::map<std::string, std::string> small_;
  std::map<std::string, layerPtr> read_;
  // Layers refused for the entry limit, remembered so that layer() does not report them as
  // missing.
  std::set<std::string> dropped_;
  // Work done so far, counted up over all layers of the file and compared with the Budget limit.
  int64_t budget_ = 0;
  int64_t kept_ = 0;
  int64_t smallB_ = 0;
  // Filled only once at least one image was found.
  std::optional<std::vector<dockerManifest>> legacy_;
};

// A total that lands exactly on the limit still fits. Bytes that do not fit are dropped and only
// the reason is left.
void imageParts::keepSmall(const std::string& name, std::string bytes) {
  if (smallB_ + static_cast<int64_t>(bytes.size()) <= imageLimits().SmallTotal) {
    smallB_ += static_cast<int64_t>(bytes.size());
    small_[name] = std::move(bytes);
  } else {
    why = kImageTooManyParts;
  }
}

// False means the file could not be opened. A tar that breaks off still gives true, with the
// members seen so far and the reason in why.
bool imageParts::indexPlain(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return false;
  file_ = std::move(*f);
  TarReader tr(*file_, seekingSkip(*file_));
  for (;;) {
    auto h = tr.Next();
    if (!h) {
      why = formats::kStoppedPartWay;
      break;
    }
    if (!*h) break;
    const TarHeader& hd = **h;
    std::string name = cleanName(hd.Name);
    // The position has to be taken here, before any member data is read, because right after the
    // header it is the start of the data. The first member of a name keeps its place.
    at_.try_emplace(name, memberAt{file_->Tell(), hasData(hd.Typeflag) ? hd.Size : 0});
    if (!hd.regular()) continue;
    names_.insert(name);
    if (name == "manifest.json" || name == "index.json") {
      // If this read fails the name is still indexed, so raw can try again through a window on the
      // file.
      auto bytes = readSome(tr, imageLimits().SmallMember);
      if (bytes) keepSmall(name, std::move(*bytes));
    }
  }
  return true;
}

bool imageParts::keepLayer(const std::string& name, layerResult& got) {
  // The gzip form has no second look: what went wrong stays with the file.
  if (stream_ && !got.reason.empty()) why = got.reason;
  if (!got.content) return false;
  // The count is raised before the test and not lowered on a refusal, so once the limit is passed
  // later layers are refused too. With a limit of 100 and 90 kept, a layer of 20 makes 110 and is
  // dropped, and so is the next one, however small.
  kept_ += got.content->count();
  if (kept_ > imageLimits().Entries) {
    why = kImageTooManyFiles;
    dropped_.insert(name);
    got.content.reset();
    got.reason = kImageTooManyFiles;
    return false;
  }
  // A layer read in part is stored as well; its reason has to be reported now, as the cache does
  // not hold it.
  read_[name] = got.content;
  return true;
}

// The manifest may come after the layers in the stream, so members are sorted by their first
// bytes, not by what a manifest says. False means the file or its gzip stream could not be opened.
bool imageParts::readGzip(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return false;
  file_ = std::move(*f);
  auto gz = compression::NewGzipReader(*file_);
  if (!gz) return false;
  TarReader tr(**gz);
  for (;;) {
    auto h = tr.Next();
    if (!h) {
      why = formats::kStoppedPartWay;
      break;
    }
    if (!*h) break;
    const TarHeader& hd = **h;
    if (!hd.regular()) continue;
    // Tested between members here and between entries in readLayer, so the member that crosses the
    // limit is still finished.
    if (budget_ > imageLimits().Budget) {
      why = formats::kTooMuchToRead;
      break;
    }
    std::string name = cleanName(hd.Name);
    names_.insert(name);
    // A new peeker for each member: bytes it buffered belong to this member and can be thrown away
    // with it.
    peeker pk(tr);
    auto asLayer = [&](platform::Reader& r) {
      // Once over the limit, the remaining layers are not unpacked at all, only noted as dropped.
      if (kept_ > imageLimits().Entries) {
        why = kImageTooManyFiles;
        dropped_.insert(name);
        return;
      }
      auto got = readLayer(r);
      keepLayer(name, got);
    };
    // The order matters: compressed layers show no tar magic until they are unpacked, and JSON is
    // tried last, on its single first byte.
    if (pk.gzipped()) {
      auto inner = compression::NewGzipReader(pk);
      if (inner) asLayer(**inner);
    } else if (pk.tarred() || pk.zeroBlock()) {
      asLayer(pk);
    } else if (pk.structured() && hd.Size <= imageLimits().SmallMember) {
      auto bytes = readSome(pk, imageLimits().SmallMember);
      if (!bytes) continue;
      budget_ += static_cast<int64_t>(bytes->size());
      keepSmall(name, std::move(*bytes));
    }
  }
  return true;
}

// Looks in the kept bytes first; the gzip form has nowhere else to look. The plain form then reads
// from the recorded position. Bytes that no longer fit the cache are still returned, with why set.
std::optional<std::string> imageParts::raw(std::string_view name, int64_t limit) {
  if (name.empty()) return std::nullopt;
  std::string n = cleanName(name);
  if (auto it = small_.find(n); it != small_.end()) return it->second;
  if (stream_ || !names_.contains(n)) return std::nullopt;
  const memberAt& m = at_.at(n);
  formats::WindowReader w(*file_, m.off, m.size);
  auto bytes = readSome(w, limit);
  if (!bytes) return std::nullopt;
  if (smallB_ + static_cast<int64_t>(bytes->size()) <= imageLimits().SmallTotal) {
    smallB_ += static_cast<int64_t>(bytes->size());
    small_[n] = *bytes;
  } else {
    why = kImageTooManyParts;
  }
  return bytes;
}

// manifest.json goes first and the OCI index is read only when it yields no image, so a file that
// carries both descriptions does not list its images twice. The reference stays valid as long as
// this object.
const std::vector<dockerManifest>& imageParts::manifests() {
  if (legacy_) return *legacy_;
  std::vector<dockerManifest> found;
  if (auto bytes = raw("manifest.json", imageLimits().SmallMember)) {
    if (auto list = decode<std::vector<dockerManifest>>(*bytes)) {
      // An element that names no layer is no image: "[{}]" must not hide
      // the whole tarball.
      for (auto& m : *list)
        if (!m.Layers.empty()) found.push_back(std::move(m));
    }
  }
  if (found.empty()) found = ociManifests();
  static const std::vector<dockerManifest> none;
  // An empty result is not remembered, so another call would search again.
  if (found.empty()) return none;
  legacy_ = std::move(found);
  return *legacy_;
}

// Walks the index breadth first: a nested index adds its descriptors to the end of the queue, an
// image manifest becomes one record. The visited paths end cycles and repeats.
std::vector<dockerManifest> imageParts::ociManifests() {
  std::vector<dockerManifest> out;
  auto bytes = raw("index.json", imageLimits().SmallMember);
  if (!bytes) return out;
  auto index = decode<ociIndex>(*bytes);
  if (!index) return out;
  std::vector<ociDescriptor> queue = std::move(index->Manifests);
  std::set<std::string> visited;
  size_t next = 0;
  int taken = 0;
  while (next < queue.size() && taken < imageLimits().Descriptors) {
    // Moved out by value, since the push_back below can reallocate the queue and leave a reference
    // dangling.
    ociDescriptor d = std::move(queue[next++]);
    // Skipped descriptors count too, so an index full of repeats or absent blobs cannot lengthen
    // the walk.
    ++taken;
    std::string path = blobPath(d.Digest);
    // An index may list images for other platforms whose blobs were not saved; these are passed
    // over without a reason.
    if (path.empty() || visited.contains(path) || !names_.contains(cleanName(path))) continue;
    visited.insert(path);
    auto blob = raw(path, imageLimits().SmallMember);
    if (!blob) continue;
    // Matches the OCI image index and Docker's manifest list. Anything else, an empty type
    // included, is tried as an image manifest and skipped if it names no layers.
    if (d.MediaType.find("index") != std::string::npos || d.MediaType.find("manifest.list") != std::string::npos) {
      if (auto nested = decode<ociIndex>(*blob)) {
        for (auto& x : nested->Manifests) queue.push_back(std::move(x));
      }
      continue;
    }
    auto m = decode<ociManifest>(*blob);
    if (!m || m->Layers.empty()) continue;
    dockerManifest dm;
    // Digests become member paths here, "sha256:ab12" turning into "blobs/sha256/ab12", which raw
    // and layer can look up.
    dm.Config = blobPath(m->Config.Digest);
    for (const auto& l : m->Layers) dm.Layers.push_back(blobPath(l.Digest));
    if (auto it = d.Annotations.find("org.opencontainers.image.ref.name");
        it != d.Annotations.end() && !it->second.empty())
      dm.RepoTags.push_back(it->second);
    out.push_back(std::move(dm));
  }
  // What the walk never reached could hold another image.
  if (next < queue.size()) why = kImageTooManyParts;
  return out;
}

layerResult imageParts::layer(std::string_view name) {
  std::string n = cleanName(name);
  // No reason is given the second time: the first read already reported it, to the caller or in
  // why.
  if (auto it = read_.find(n); it != read_.end()) return {it->second, ""};
  // A layer left out for the entry limit is not missing from the file.
  if (dropped_.contains(n)) return {nullptr, kImageTooManyFiles};
  if (stream_ || !names_.contains(n)) return {nullptr, kImageLayerMissing};
  const memberAt& m = at_.at(n);
  formats::WindowReader w(*file_, m.off, m.size);
  peeker pk(w);
  layerResult got;
  // The peeked bytes are still in pk, so the gzip reader or the tar reader starts from the layer's
  // first byte.
  if (pk.gzipped()) {
    auto gz = compression::NewGzipReader(pk);
    if (!gz) return {nullptr, kImageLayerUnreadable};
    got = readLayer(**gz);
  } else {
    got = readLayer(pk);
  }
  // On a refusal keepLayer has cleared the content and put its own reason in place.
  if (!keepLayer(n, got)) return {nullptr, got.reason};
  return got;
}

// Collects one layer's entries without touching the sink's final list. Each early end returns what
// was gathered so far along with its reason, and the caller decides whether to keep it.
layerResult imageParts::readLayer(platform::Reader& r) {
  auto content = std::make_shared<layerContent>();
  const ImageLimits& lim = imageLimits();
  TarReader tr(r);
  for (;;) {
    auto h = tr.Next();
    if (!h) return {content, kImageLayerStopped};
    if (!*h) return {content, ""};
    if (budget_ > lim.Budget) return {content, formats::kTooMuchToRead};
    // One layer alone can hold more than the whole file may keep.
    if (kept_ + content->count() > lim.Entries) return {content, kImageTooManyFiles};
    const TarHeader& hd = **h;
    std::string name = cleanStripped(hd.Name);
    if (name == "." || name == "/") continue;
    // A flat charge on top of the name makes empty files and links use up the budget as well:
    // "etc/passwd" costs 10 + 256 = 266 before its contents.
    budget_ += static_cast<int64_t>(name.size()) + 256;
    size_t slash = name.rfind('/');
    // The slash stays with the folder: "etc/app/.wh.x" splits into "etc/app/" and ".wh.x", and a
    // name without a slash has an empty folder.
    std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string_view base = std::string_view(name).substr(folder.size());
    // Has to be tested before the plain marker, whose prefix it shares. It hides what lower layers
    // put in the folder and leaves the folder's own path alone.
    if (base == ".wh..wh..opq") {
      content->cleared.insert(cleanName(folder));
      continue;
    }
    if (base.starts_with(".wh.")) {
      // The four characters of the prefix are cut off: "etc/.wh.passwd" removes "etc/passwd".
      std::string removed = cleanName(folder + std::string(base.substr(4)));
      content->gone.insert(removed);
      content->cleared.insert(std::move(removed));
      continue;
    }
    uint32_t mode = memberModeFlags(hd.Mode);
    switch (hd.Typeflag) {
      case '0': {
        // HashMember appends its entry to the sink. It is taken back at once, because only the
        // fold knows whether a higher layer replaces or removes the file. A path repeated within a
        // layer keeps its last entry.
        auto got = sink_.HashMember(tr, name, "", mode);
        budget_ += got.bytes;
        auto& entries = sink_.Inv().Entries;
        content->files.insert_or_assign(name, std::move(entries.back()));
        entries.pop_back();
        break;
      }
      case '1':
      case '2': {
        // A link is the text it points to, so a repointed link is a
        // changed file.
        std::string target = hd.Linkname;
        std::replace(target.begin(), target.end(), '\\', '/');
        target = inv::ValidName(target);
        inv::Entry e;
        e.Path = inv::ValidName(name);
        std::replace(e.Path.begin(), e.Path.end(), '\\', '/');
        // The prefix keeps a link's digest apart from that of a file holding the same text. A link
        // to "/bin/sh" is hashed as "symlink:/bin/sh", while its size is 7, the target alone.
        e.SHA256 = platform::Sha256Hex("symlink:" + target);
        e.Size = static_cast<int64_t>(target.size());
        e.Text = true;
        e.Link = std::move(target);
        e.Mode = mode;
        content->files.insert_or_assign(name, std::move(e));
        break;
      }
      case '5':
        break;
      default:
        // Devices, pipes and the like replace a lower file with something
        // that is not one.
        content->gone.insert(name);
        break;
    }
  }
}

// ------------------------------------------------------------ folding

std::string imageLabel(const std::string& rel, size_t i, size_t n, const dockerManifest& m) {
  // Only the first tag is used, without its version. For "app.tar" the tag "team/app:1.2" gives
  // "app.tar :: team/app"; with no tag a lone image is "app.tar", and the second of several is
  // "app.tar :: #2".
  if (!m.RepoTags.empty()) {
    std::string repo = repoOf(m.RepoTags.front());
    if (!repo.empty()) return rel + " :: " + repo;
  }
  if (n == 1) return rel;
  return fmt::format("{} :: #{}", rel, i + 1);
}

// The folder's own entry stays. Of "etc", "etc.d/x", "etc/a" and "etc0" only "etc/a" goes: "."
// sorts before "/", and "etc0" is the excluded end of the range.
void eraseUnder(std::map<std::string, inv::Entry>& tree, const std::string& folder) {
  // Every path below folder sorts between folder + "/" and folder + "0",
  // "0" being the byte after "/".
  auto lo = tree.lower_bound(folder + "/");
  auto hi = tree.lower_bound(folder + "0");
  tree.erase(lo, hi);
}

// Adds the image's configuration as two made-up members under its label, so that it is compared
// like files. Each HashMember call must leave its entry last in the sink, as the lines after it
// change that entry.
void addPseudoFiles(formats::MemberSink& sink, const std::string& label, const imageConfig& cfg) {
  std::string settings = settingsText(cfg);
  platform::StringReader sr(settings);
  sink.HashMember(sr, "(image)/settings", label, 0);
  sink.Inv().Entries.back().Note = settings;

  // Powers and destinations come from the real values, read here in
  // memory; what is kept is the masked text and its digest.
  std::string clear = environmentClearText(cfg);
  std::string masked = environmentText(cfg);
  platform::StringReader er(clear);
  sink.HashMember(er, "(image)/environment", label, 0);
  inv::Entry& env = sink.Inv().Entries.back();
  // Digest and size are replaced so that they describe the masked note, not the clear text that
  // was hashed above.
  env.SHA256 = platform::Sha256Hex(masked);
  env.Size = static_cast<int64_t>(masked.size());
  env.Note = std::move(masked);
}

void flattenImage(formats::MemberSink& sink, const std::string& rel, const std::string& label, imageParts& parts,
                  const dockerManifest& m, std::map<std::string, int>& uses) {
  if (auto bytes = parts.raw(m.Config, imageLimits().SmallMember)) {
    if (auto cfg = parseImageConfig(std::move(*bytes))) addPseudoFiles(sink, label, *cfg);
  }
  // Taken after the config was read, since raw may have just set it. A later layer reason replaces
  // it.
  std::string seal = parts.why;
  std::map<std::string, inv::Entry> tree;
  for (const auto& name : m.Layers) {
    // The count runs on over all images of the file and is tested before each layer. With an entry
    // limit of 1000 the bound is 4000: a layer of 900 named repeatedly is applied five times,
    // reaching 4500, and the sixth is refused.
    if (parts.foldWork > imageLimits().Entries * kFoldRounds) {
      seal = kImageTooManyFiles;
      break;
    }
    auto got = parts.layer(name);
    if (!got.reason.empty()) seal = got.reason;
    if (!got.content) continue;
    // Holds the layer alive through the loop, since forget may drop the cache's own reference.
    layerPtr hold = std::move(got.content);
    layerContent& l = *hold;
    parts.foldWork += l.count();
    // Removals come before the layer's files: they act on lower layers only, and done afterwards
    // they would delete what this layer itself adds.
    for (const auto& g : l.gone) {
      tree.erase(g);
      eraseUnder(tree, g);
    }
    for (const auto& c : l.cleared) eraseUnder(tree, c);
    // The last image to use a layer takes its entries instead of copying.
    bool last = --uses[cleanName(name)] <= 0;
    if (last) parts.forget(name);
    for (auto it = l.files.begin(); it != l.files.end();) {
      if (last) {
        // The iterator moves on before the extraction, which would otherwise leave it pointing at
        // a node no longer in the map.
        auto node = l.files.extract(it++);
        auto [pos, inserted, rest] = tree.insert(std::move(node));
        // When the path already exists, insert gives the node back and its entry overwrites the
        // lower layer's.
        if (!inserted) pos->second = std::move(rest.mapped());
      } else {
        tree.insert_or_assign(it->first, it->second);
        ++it;
      }
    }
  }
  // The seal goes on the whole file, not on the image's label.
  if (!seal.empty()) formats::markSealed(sink.Inv(), rel, seal);
  auto& out = sink.Inv().Entries;
  const inv::Text archive(label);
  // The map hands the entries out sorted by path, and only those that survived all layers.
  for (auto& [path, e] : tree) {
    e.Archive = archive;
    out.push_back(std::move(e));
  }
}

void recordImage(formats::MemberSink& sink, const std::string& rel, imageParts& parts) {
  const auto& list = parts.manifests();
  // Counted over all images before the first fold, with the same cleaned names flattenImage uses.
  // A mention missed here would let a layer be emptied while another image still needs it.
  std::map<std::string, int> uses;
  for (const auto& m : list)
    for (const auto& l : m.Layers) ++uses[cleanName(l)];
  std::set<std::string> labels;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string label = imageLabel(rel, i, list.size(), list[i]);
    // Two tags of one repository would otherwise fold into one archive.
    if (!labels.insert(label).second) {
      // The position makes the label differ: a second image with the label "app.tar :: app"
      // becomes "app.tar :: app #2".
      label += fmt::format(" #{}", i + 1);
      labels.insert(label);
    }
    flattenImage(sink, rel, label, parts, list[i], uses);
  }
}

}  // namespace

// Judges only the part before the first slash, less a ".json" or ".tar" ending: exactly 64 digits
// or lower-case letters a to f, the length of a SHA-256 in hex.
bool isHashName(std::string_view name) {
  name = name.substr(0, name.find('/'));
  if (name.ends_with(".json")) {
    name.remove_suffix(5);
  } else if (name.ends_with(".tar")) {
    name.remove_suffix(4);
  }
  return name.size() == 64 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each name can only switch signs on, so the order of the members does not matter. A hash name
// counts as a layer only with something below it; a lone "<hash>.json" does not.
void ImageSigns::See(std::string_view memberName) {
  const std::string name = cleanStripped(memberName);
  std::string_view base = name;
  if (size_t s = base.rfind('/'); s != std::string_view::npos) base.remove_prefix(s + 1);
  if (name == "oci-layout" || name == "index.json") layout_ = true;
  if (name == "manifest.json") manifest_ = true;
  if (name.starts_with("blobs/")) blobs_ = true;
  if (base == "layer.tar" || base == "layer.tar.gz" || (name.find('/') != std::string::npos && isHashName(name)))
    layers_ = true;
}

std::string repoOf(std::string_view reference) {
  // Splitting at the last slash first keeps a registry's port from being taken for a tag:
  // "localhost:5000/app:1.2" gives "localhost:5000/app". A digest after "@" is cut in the same
  // way.
  size_t slash = reference.rfind('/');
  std::string_view head = slash == std::string_view::npos ? std::string_view() : reference.substr(0, slash + 1);
  std::string_view rest = reference.substr(head.size());
  return std::string(head) + std::string(rest.substr(0, rest.find_first_of(":@")));
}

// An empty result means the digest is malformed: no colon, an empty half, or a slash or backslash
// anywhere in it.
std::string blobPath(std::string_view digest) {
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view algo = digest.substr(0, colon), hex = digest.substr(colon + 1);
  if (algo.empty() || hex.empty() || digest.find_first_of("/\\") != std::string_view::npos) return "";
  return "blobs/" + std::string(algo) + "/" + std::string(hex);
}

// Reads headers and seeks over the data, so large layers cost little. A tar that ends or breaks
// before either name turns up is not an image, nor is one where they come after the first
// PlainLook members.
bool looksLikeImage(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return false;
  TarReader tr(**f, seekingSkip(**f));
  for (int i = 0; i < imageLimits().PlainLook; ++i) {
    auto h = tr.Next();
    if (!h || !*h) return false;
    std::string name = cleanName((**h).Name);
    if (name == "manifest.json" || name == "oci-layout") return true;
  }
  return false;
}

// Only a guess from weak signs, such as a file called VERSION; unpackGzImage reads the file in
// full and falls back to the plain tar if no image is found.
bool gzImageHint(const std::string& path) {
  auto f = formats::FileSource::Open(path);
  if (!f) return false;
  auto gz = compression::NewGzipReader(**f);
  if (!gz) return false;
  TarReader tr(**gz);
  for (int i = 0; i < imageLimits().GzipLook; ++i) {
    auto h = tr.Next();
    if (!h || !*h) return false;
    const TarHeader& hd = **h;
    std::string name = cleanStripped(hd.Name);
    std::string_view base = name;
    if (size_t s = base.rfind('/'); s != std::string_view::npos) base.remove_prefix(s + 1);
    if (name == "blobs" || name.starts_with("blobs/") || name == "oci-layout" || name == "index.json" ||
        name == "manifest.json" || base == "layer.tar" || base == "layer.tar.gz" || base == "VERSION" ||
        isHashName(name))
      return true;
    // Passing over a member here means decompressing it, so only folders and files of up to 4096
    // bytes are passed; the first larger one without a sign ends the look.
    if (hd.Typeflag == '5' || hd.Size <= 4096) continue;
    return false;
  }
  return false;
}

platform::Status unpackImage(formats::MemberSink& sink, const std::string& path, const std::string& rel) {
  {
    // The inner block closes the index and its file before the tar is unpacked from the start.
    imageParts parts(sink, false);
    if (parts.indexPlain(path) && !parts.manifests().empty()) {
      recordImage(sink, rel, parts);
      return {};
    }
    // Why no image was found outlives the fallback: the plain tar's own
    // sentence comes second.
    if (!parts.why.empty()) formats::markSealed(sink.Inv(), rel, parts.why);
  }
  return unpackTar(sink, path, rel, false);
}

platform::Status unpackGzImage(formats::MemberSink& sink, const std::string& path, const std::string& rel) {
  {
    imageParts parts(sink, true);
    // Layers hashed during the pass were taken out of the sink again, so falling back to the plain
    // tar does not list their files twice.
    if (parts.readGzip(path) && !parts.manifests().empty()) {
      recordImage(sink, rel, parts);
      return {};
    }
    if (!parts.why.empty()) formats::markSealed(sink.Inv(), rel, parts.why);
  }
  return unpackTar(sink, path, rel, true);
}

formats::ImageReaders imageReaderSet() {
  formats::ImageReaders r;
  r.looksLikeImage = looksLikeImage;
  r.gzImageHint = gzImageHint;
  r.unpackImage = unpackImage;
  r.unpackGzImage = unpackGzImage;
  return r;
}

}  // namespace archive
