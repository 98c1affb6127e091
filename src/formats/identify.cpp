// Identification and the container verdicts.
#include "formats/identify.h"

#include <algorithm>
#include <cstdint>

#include "formats/registry.h"

namespace formats {

std::vector<Signature> storedSignatures();  // signatures.cpp

namespace {

struct Table {
  // Counts the rows before the all-zero ones are dropped, so it can exceed rows.size().
  size_t stored = 0;
  std::vector<Signature> rows;
  // The rows in the order identification tries them: longer magics first,
  // rows of equal length in table order, so the first that matches is the
  // answer. Those at offset 0 are filed by their first byte, which leaves
  // a handful to compare for any head instead of every row.
  std::vector<uint16_t> atStart[256];
  // Rows at other offsets, in the same longest-first order; the early stop in IdentifyHead depends
  // on it.
  std::vector<uint16_t> further;
};

// Built once, on first use, and not changed afterwards, so pointers to its rows stay valid while
// the program runs.
const Table& table() {
  static const Table t = [] {
    Table t;
    auto rows = storedSignatures();
    // Taken before the loop below, which drops rows and moves the others out.
    t.stored = rows.size();
    // A magic of nothing but zero bytes would name every sparse or empty
    // region; such rows are left out.
    for (auto& r : rows)
      if (std::any_of(r.Magic.begin(), r.Magic.end(), [](char c) { return c != 0; })) t.rows.push_back(std::move(r));
    // Rows are referred to by 16-bit index, so the table must not exceed 65536 rows.
    std::vector<uint16_t> order(t.rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
    // The sort has to be stable: it is what keeps rows of equal length in table order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint16_t a, uint16_t b) { return t.rows[a].Magic.size() > t.rows[b].Magic.size(); });
    for (uint16_t i : order) {
      const Signature& r = t.rows[i];
      if (r.Offset == 0) {
        // Magic[0] exists because an empty magic has no non-zero byte and was dropped above.
        t.atStart[static_cast<unsigned char>(r.Magic[0])].push_back(i);
      } else {
        t.further.push_back(i);
      }
    }
    return t;
  }();
  return t;
}

bool holdsAt(std::string_view head, const Signature& r) {
  // Worked out before any byte is touched: a 5-byte magic at offset 257 needs a head of at least
  // 262 bytes.
  const uint64_t end = static_cast<uint64_t>(r.Offset) + r.Magic.size();
  if (end > head.size()) return false;
  const size_t at = static_cast<size_t>(r.Offset);
  return head[at] == r.Magic[0] && head.compare(at, r.Magic.size(), r.Magic) == 0;
}

// Entries must be lower case, since LowerPath folds the path but not the suffix it is compared
// with.
constexpr std::string_view kOpenable[] = {
    ".zip", ".jar",  ".war",     ".ear", ".whl",  ".nupkg",   ".egg", ".apk",
    ".aar", ".vsix", ".xpi",     ".appx", ".appxbundle", ".msix", ".msixbundle", ".tar",
    ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".deb", ".ipk", ".cpio", ".rpm",
};

}  // namespace

bool Signature::HoldsFiles() const {
  return Cat == "archive" || Cat == "package" || Cat == "firmware" || Cat == "installer" || Cat == "compressed" ||
         Cat == "filesystem";
}

const std::vector<Signature>& signatureTable() { return table().rows; }
size_t storedSignatureCount() { return table().stored; }

const Signature* IdentifyHead(std::string_view head) {
  if (head.size() > kIdentifyHead) head = head.substr(0, kIdentifyHead);
  if (head.empty()) return nullptr;
  // The longest matching magic wins; among equal lengths the first row.
  const Table& t = table();
  const Signature* best = nullptr;
  // Within the bucket the first hit is the best one, as the rows are already in order of
  // preference.
  for (uint16_t i : t.atStart[static_cast<unsigned char>(head[0])]) {
    if (holdsAt(head, t.rows[i])) {
      best = &t.rows[i];
      break;
    }
  }
  for (uint16_t i : t.further) {
    const Signature& r = t.rows[i];
    // Stops once no later row can win. If best is a 4-byte magic at row 10, a 4-byte row 3 is
    // still tried, but row 12 or a 3-byte magic ends the search. The pointers compare as row
    // numbers because both point into the same vector.
    if (best && (r.Magic.size() < best->Magic.size() || (r.Magic.size() == best->Magic.size() && &r > best))) break;
    if (holdsAt(head, r)) {
      best = &r;
      break;
    }
  }
  return best;
}

// A file that cannot be opened or read gives nullptr, the same as one that matches no row.
const Signature* Identify(const std::string& path) {
  auto f = FileSource::Open(path);
  if (!f) return nullptr;
  std::string head(kIdentifyHead, '\0');
  auto got = (*f)->ReadAt(head.data(), head.size(), 0);
  head.resize(got ? *got : 0);
  return IdentifyHead(head);
}

bool hasOpenableSuffix(std::string_view rel) {
  const LowerPath p(rel);
  for (auto s : kOpenable)
    if (p.EndsWith(s)) return true;
  return false;
}

// The compressed tar suffixes count even when no decoder for them is registered.
bool namesAContainer(std::string_view name) {
  if (hasOpenableSuffix(name) || containerFor(name)) return true;
  return LowerPath(name).EndsWithAny({".tar.xz", ".txz", ".tar.zst", ".tzst", ".tar.lz4", ".tar.lzma", ".tar.z", ".taz"});
}

// Names that something can open are let through first, so registering an opener for ".dmg", say,
// silences its reason below.
std::optional<std::string> Sealed(std::string_view rel) {
  if (hasOpenableSuffix(rel) || containerFor(rel)) return std::nullopt;
  // compressionOf gives an empty name for other suffixes, and decoderFor finds nothing under that.
  if (decoderFor(compressionOf(rel))) return std::nullopt;
  static const std::pair<std::string_view, const char*> kReasons[] = {
      {".dmg", "the DMG disk image format"},
      {".exe", "an installer executable"},
      {".wim", "the Windows imaging format"},
  };
  const LowerPath p(rel);
  for (const auto& [suffix, reason] : kReasons)
    if (p.EndsWith(suffix)) return std::string(reason);
  return std::nullopt;
}

bool canOpen(std::string_view rel, const Signature& sig) {
  if (containerFor(rel)) return true;
  // A file named for a stream this build decodes is decoded, whatever its
  // first bytes say it is (an LZMA-alone header is one of them).
  if (decoderFor(compressionOf(rel))) return true;
  const std::string& t = sig.Type;
  if (t == "GZIP" || t == "ZIP" || t == "JAR" || t == "TAR" || t == "RPM" || t == "DEB" || t == "BZIP2" ||
      t == "CPIO")
    return true;
  // Unlike the types above, these two depend on a decoder having been registered.
  if (t == "XZ") return decoderFor("xz").has_value();
  if (t == "ZSTD") return decoderFor("zstd").has_value();
  return hasOpenableSuffix(rel);
}

// No reason is given for content that is not a container or that can be opened. Without an
// identification, or with a magic under 4 bytes, which is weak evidence, the suffix decides
// instead. Otherwise Type "A" with Desc "B" gives "the A, B format".
std::optional<std::string> SealedByContent(const Signature* sig, std::string_view rel) {
  if (!sig) return Sealed(rel);
  if (!sig->HoldsFiles()) return std::nullopt;
  if (sig->Magic.size() < 4) return Sealed(rel);
  if (canOpen(rel, *sig)) return std::nullopt;
  std::string reason = "the " + sig->Type;
  if (!sig->Desc.empty()) reason += ", " + sig->Desc;
  return reason + " format";
}

std::optional<std::string> SealedByContent(const std::string& path, std::string_view rel) {
  return SealedByContent(Identify(path), rel);
}

// An openable suffix is enough by itself; content counts only for a container category with a
// magic of at least 4 bytes.
bool holdsFiles(const Signature* sig, std::string_view rel) {
  if (hasOpenableSuffix(rel) || containerFor(rel)) return true;
  return sig && sig->confidentContainer();
}

bool holdsFiles(const std::string& path, std::string_view rel) {
  // Repeats the suffix test of the other overload to avoid opening and reading the file when the
  // name already settles it.
  if (hasOpenableSuffix(rel) || containerFor(rel)) return true;
  return holdsFiles(Identify(path), rel);
}

std::vector<Pending> MissingFormats() {
  static const Pending kPending[] = {
      {"NSIS installer", "", ".exe", "a large share of Windows setup executables", 2},
      {"InstallShield", "", ".hdr", "older industrial and enterprise Windows installers", 2},
      {"cramfs", "", ".cramfs", "older embedded device firmware", 3},
      {"jffs2", "", ".jffs2", "flash filesystems in industrial controllers", 3},
      {"ubifs", "", ".ubi", "newer flash filesystems in industrial controllers", 3},
      {"DMG and HFS+", "", ".dmg", "macOS installers", 3},
      {"WIM", "", ".wim", "Windows imaging files used in deployment", 3},
  };
  std::vector<Pending> out;
  for (const auto& p : kPending) {
    // A row drops out as soon as its decoder or opener is registered; an empty Kind or Suffix is
    // not looked up.
    if (!p.Kind.empty() && decoderFor(p.Kind)) continue;
    if (!p.Suffix.empty() && containerFor(p.Suffix)) continue;
    out.push_back(p);
  }
  // Smaller priority first, then by name: InstallShield precedes NSIS installer, both at 2.
  std::stable_sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.Name < b.Name;
  });
  return out;
}

}  // namespace formats
