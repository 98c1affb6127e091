/*
 * Judges what changed between two versions of a file: which gained powers deserve a report, which
 * destinations are new, and what was inserted into minified text. The power and destination checks
 * work on inventory data alone. The splice check goes back to disk: SplicedPayloads pairs files by
 * path, spliceCheck rereads both through readIfSHA, cuts away their common ends and has
 * payloadFindings scan the middle. If that yields no host, worthReading decides whether the powers
 * found are enough.
 */
#include "compare/splice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "compare/reconcile.h"
#include "detect/aliascall.h"
#include "detect/assembled.h"
#include "detect/capscan.h"
#include "detect/deobfuscate.h"
#include "detect/psfold.h"
#include "detect/splitcall.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "walk/pipeline.h"  // reachesForAssembly, shared with the walk

namespace compare {

namespace {

constexpr int64_t kSpliceReadLimit = 8 * 1024 * 1024;  // the second-pass text limit
constexpr int64_t kMinInserted = 16;  // shorter insertions are ordinary edits

bool has(const std::vector<std::string>& caps, std::string_view c) {
  return std::find(caps.begin(), caps.end(), c) != caps.end();
}

bool hasAny(const std::vector<std::string>& caps, std::initializer_list<std::string_view> want) {
  for (auto w : want) {
    if (has(caps, w)) return true;
  }
  return false;
}

std::vector<std::string> withoutCap(const std::vector<std::string>& caps, std::string_view drop) {
  std::vector<std::string> out;
  for (const auto& c : caps) {
    if (c != drop) out.push_back(c);
  }
  return out;
}

constexpr std::string_view kPinPrefix = "toolchain-pin:";
constexpr std::string_view kAnchorPrefix = "trust-anchor:";

// Kind and digest of a trust anchor, split at the last "=".
std::optional<std::pair<std::string, std::string>> anchorKindDigest(std::string_view cap) {
  if (!cap.starts_with(kAnchorPrefix)) return std::nullopt;
  cap.remove_prefix(kAnchorPrefix.size());
  // The last "=" is used so that a kind may itself hold one: "trust-anchor:a=b=c1" gives kind
  // "a=b" and digest "c1".
  auto at = cap.rfind('=');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(cap.substr(0, at)), std::string(cap.substr(at + 1))};
}

size_t commonPrefixLen(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Counts equal bytes from the end, but only among those the prefix left over, so the two stretches
// never overlap. For "abab" and "ababab" the prefix is 4, the limit 0 and the suffix 0, leaving 2
// inserted bytes; without the limit the suffix would be 4 and the sum would exceed the new length.
// prefix must not exceed the shorter length, or the unsigned subtraction wraps.
size_t commonSuffixLen(std::string_view a, std::string_view b, size_t prefix) {
  size_t limit = std::min(a.size(), b.size()) - prefix, i = 0;
  while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// The powers and hosts of inserted bytes, read the way a whole text file is.
void payloadFindings(std::string_view payload, const std::string& path, std::vector<std::string>* caps,
                     std::vector<std::string>* hosts) {
  *caps = detect::scanCaps(payload);
  // Built once and used twice, for split calls here and for assembled hosts below.
  auto view = detect::newAsmView(payload);
  for (const auto& more : {detect::splitCallCapsIn(payload, view), detect::aliasCaps(payload), detect::psFoldedCaps(path, payload),
                           detect::unescapedCaps(payload)}) {
    if (!more.empty()) *caps = detect::mergeCaps(*caps, more);
  }
  *hosts = detect::hiddenURLHosts(payload);
  // Has to follow the merging above, because the test reads the complete list of powers.
  if (walk::reachesForAssembly(*caps)) *hosts = detect::mergeHosts(*hosts, detect::assembledHostsIn(view));
}

}  // namespace

const inv::Watch& buildScripts() {
  static const inv::Watch w = inv::Watch({
      "**/setup.py", "**/build.rs", "**/configure", "**/configure.ac", "**/Makefile",
      "**/Makefile.*", "**/GNUmakefile", "**/*.mk", "**/meson.build", "**/CMakeLists.txt",
      "**/*.cmake", "**/*.gyp", "**/binding.gyp", "**/wscript", "**/SConstruct",
      "**/build.gradle", "**/build.xml",
  });
  return w;
}

const inv::Watch& reachConfigs() {
  static const inv::Watch w = inv::Watch({
      "**/.npmrc", "**/.yarnrc", "**/.yarnrc.yml", "**/package-lock.json",
      "**/npm-shrinkwrap.json", "**/yarn.lock", "**/pnpm-lock.yaml", "**/Cargo.lock",
      "**/go.sum", "**/Gemfile.lock", "**/Pipfile.lock", "**/poetry.lock", "**/uv.lock",
      "**/requirements*.txt", "**/pip.conf", "**/.piprc", "**/nuget.config",
      "**/NuGet.Config", "**/gradle/wrapper/gradle-wrapper.properties", "**/settings.xml",
      "**/*.repo", "**/sources.list", "**/apt/sources.list.d/*", "**/docker-compose.yml",
      "**/docker-compose.yaml", "**/*.yaml", "**/*.yml",
  });
  return w;
}

bool isBuildScript(std::string_view path) { return buildScripts().match(path); }
bool namesASource(std::string_view path) { return reachConfigs().match(path); }

bool isToolchainPin(std::string_view cap) { return cap.starts_with(kPinPrefix); }
bool isTrustAnchor(std::string_view cap) { return cap.starts_with(kAnchorPrefix); }
bool isPseudoCap(std::string_view cap) { return isToolchainPin(cap) || isTrustAnchor(cap); }

// "toolchain-pin:go.mod/21" gives "go.mod" and 21. The split is at the last slash, so the name may
// contain others. A missing slash, an empty number or one too large for 64 bits gives no value.
std::optional<std::pair<std::string, int64_t>> splitPin(std::string_view cap) {
  if (!isToolchainPin(cap)) return std::nullopt;
  cap.remove_prefix(kPinPrefix.size());
  auto at = cap.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view num = cap.substr(at + 1);
  if (num.starts_with('+')) num.remove_prefix(1);  // a signed decimal may carry its sign
  int64_t v = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // The end check refuses trailing characters, so "12a" is not read as 12.
  if (num.empty() || ec != std::errc() || end != num.data() + num.size()) return std::nullopt;
  return std::pair{std::string(cap.substr(0, at)), v};
}

bool actionable(std::string_view cap) { return cap != "url" && !isPseudoCap(cap); }

bool canReach(const std::vector<std::string>& caps) {
  return hasAny(caps, {"fetch", "websocket", "shell-pipe", "blockchain-c2", "network-shell"});
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

std::vector<std::string> withoutToolchainPins(const std::vector<std::string>& caps) {
  std::vector<std::string> out;
  for (const auto& c : caps) {
    if (!isPseudoCap(c)) out.push_back(c);
  }
  return out;
}

// Runs from the strictest rule to the loosest, and the first that applies decides. gained holds
// just the difference, while e.Caps holds the powers of the entry as a whole; several rules
// combine the two.
bool worthReading(const std::vector<std::string>& gained, const inv::Entry& e) {
  // Comes first so that neither sections nor an entry point can override it: running commands is
  // normal for a build script. A Makefile that gains "exec" and "url" stops here; one that gains
  // "exec" and "fetch" goes on.
  if (isBuildScript(e.Path)) {
    auto rest = withoutCap(gained, "exec");
    if (std::none_of(rest.begin(), rest.end(), [](const std::string& c) { return actionable(c); })) {
      return false;
    }
  }
  if (!e.Sections.empty()) return true;
  if (inv::IsEntryPoint(e.Path)) return true;
  if (std::any_of(gained.begin(), gained.end(), [](const std::string& c) { return isLoud(c); })) {
    return true;
  }
  bool doc = inv::isDoc(e.Path);
  if (!doc && hasAny(gained, {"fetch", "websocket"})) return true;
  // Catches the second half of a pair: a file able to reach out that now also runs or decodes
  // something, documentation included.
  if (canReach(e.Caps) && hasAny(gained, {"exec", "decode-run", "encoded-command"})) return true;
  // From here on only a gain of "exec" counts, and in documentation it needs a decoding power
  // beside it.
  if (!has(gained, "exec")) return false;
  if (hasAny(e.Caps, {"decode-run", "encoded-command"})) return true;
  return !doc;
}

// Pins never survive into the result; one without a higher old pin for the same name simply
// disappears. With 22 before and 21 now the downgrade is added, with 21 before and 22 now nothing
// is. It is added once per matching pair, so it can appear more than once.
std::vector<std::string> resolveToolchainPins(const std::vector<std::string>& gained,
                                              const std::vector<std::string>& old) {
  std::vector<std::string> out;
  for (const auto& g : gained) {
    if (!isToolchainPin(g)) out.push_back(g);
  }
  for (const auto& g : gained) {
    auto pin = splitPin(g);
    if (!pin) continue;
    for (const auto& o : old) {
      auto was = splitPin(o);
      if (was && was->first == pin->first && was->second > pin->second) {
        out.push_back("toolchain-downgrade");
      }
    }
  }
  return out;
}

std::vector<std::string> resolveTrustAnchors(const std::vector<std::string>& gained,
                                             const std::vector<std::string>& old, bool isNew) {
  std::vector<std::string> out;
  for (const auto& g : gained) {
    if (!isTrustAnchor(g)) out.push_back(g);
  }
  // A new file has no earlier anchor to differ from, so its anchors are just dropped.
  if (isNew) return out;
  std::map<std::string, std::string> had;
  for (const auto& o : old) {
    // If the old list names a kind twice, the later digest is the one compared.
    if (auto a = anchorKindDigest(o)) had.insert_or_assign(a->first, a->second);
  }
  for (const auto& g : gained) {
    auto a = anchorKindDigest(g);
    if (!a) continue;
    auto it = had.find(a->first);
    // A kind the old file lacked is no change. The first differing digest ends the loop, so
    // "trust-changed" is added at most once.
    if (it != had.end() && it->second != a->second) {
      out.push_back("trust-changed");
      break;
    }
  }
  return out;
}

bool reachesFor(std::string_view path, const std::vector<std::string>& caps, bool hasSections) {
  // Tested before sections and powers, so a prose file with "fetch" or with sections still does
  // not count.
  if (inv::isProse(path)) return hasAny(caps, {"shell-pipe", "network-shell"});
  if (hasSections) return true;
  if (hasAny(caps, {"fetch", "websocket", "shell-pipe", "network-shell"})) return true;
  // Lock files and package settings may hold no power at all, yet the hosts they name are where
  // packages come from.
  return namesASource(path);
}

PathHosts NewDests(const inv::Inventory& cur, const inv::Inventory& prev) {
  // Each side's keys must be built with its own half of this pair, or kept files would not line
  // up.
  auto [rc, rp] = inv::RootPair(cur, prev);
  std::map<std::string, std::set<std::string>> old;
  for (const auto& e : prev.Entries) {
    // Creates the key even when the entry names no destination. That keeps a file that named none
    // before, whose destinations are now all new, apart from a file with no old counterpart, which
    // is skipped below. Entries sharing a key pool their destinations.
    auto& set = old[inv::CompareKey(rp, e)];
    set.insert(e.Dests.begin(), e.Dests.end());
  }
  PathHosts out;
  for (const auto& e : cur.Entries) {
    if (e.Container || e.Dests.empty() || !reachesFor(e.Path, e.Caps, !e.Sections.empty())) continue;
    auto it = old.find(inv::CompareKey(rc, e));
    if (it == old.end()) continue;
    // A set, so the reported destinations come out sorted and without duplicates.
    std::set<std::string> fresh;
    for (const auto& d : e.Dests) {
      if (!it->second.contains(d)) fresh.insert(d);
    }
    if (!fresh.empty()) out.insert_or_assign(inv::EntryID(e), std::vector<std::string>(fresh.begin(), fresh.end()));
  }
  return out;
}

std::map<std::string, SpliceNote> SplicedPayloads(const inv::Inventory& cur, const inv::Inventory& prev) {
  std::map<std::string, SpliceNote> out;
  if (cur.Root.empty() || prev.Root.empty() || !isDir(cur.Root) || !isDir(prev.Root)) return out;
  // Points into prev.Entries, which must stay unchanged while the map is in use.
  std::map<std::string, const inv::Entry*> old;
  for (const auto& e : prev.Entries) {
    // Archive members are left out because the contents are opened by joining root and path, which
    // works only for files lying directly on disk.
    if (e.Archive.empty() && !e.Container) old.insert_or_assign(e.Path, &e);
  }
  for (const auto& e : cur.Entries) {
    if (!e.Minified || !e.Text || !e.Archive.empty() || e.Container) continue;
    auto it = old.find(e.Path);
    if (it == old.end() || it->second->SHA256 == e.SHA256) continue;
    auto note = spliceCheck(platform::paths::Join({prev.Root, it->second->Path}), it->second->SHA256,
                            platform::paths::Join({cur.Root, e.Path}), e.SHA256);
    if (note) out.insert_or_assign(inv::EntryID(e), std::move(*note));
  }
  return out;
}

std::optional<SpliceNote> spliceCheck(const std::string& oldFile, const std::string& oldSHA,
                                      const std::string& newFile, const std::string& newSHA) {
  // Both texts must still match their recorded digests; if either file has changed or gone since,
  // there is no result.
  auto before = readIfSHA(oldFile, oldSHA);
  auto after = readIfSHA(newFile, newSHA);
  if (!before || !after) return std::nullopt;
  size_t prefix = commonPrefixLen(*before, *after);
  size_t suffix = commonSuffixLen(*before, *after, prefix);
  // At least nine tenths of the old text must survive at the two ends. Take 1000 old bytes, 1200
  // new ones, a prefix of 600 and a suffix of 380: 980 passes the 900 needed, and 1200 - 980
  // leaves 220 bytes to scan. Those include whatever replaced the 20 old bytes that are missing.
  auto need = static_cast<int64_t>(0.9 * static_cast<double>(before->size()));
  if (static_cast<int64_t>(prefix + suffix) < need) return std::nullopt;
  int64_t inserted = static_cast<int64_t>(after->size()) - static_cast<int64_t>(prefix + suffix);
  if (inserted < kMinInserted) return std::nullopt;
  // A view into after, so it must not outlive that string.
  std::string_view payload = std::string_view(*after).substr(prefix, static_cast<size_t>(inserted));
  SpliceNote note;
  note.Bytes = inserted;
  payloadFindings(payload, newFile, &note.Caps, &note.Hosts);
  if (note.Hosts.empty()) {
    // Stands in for the inserted stretch alone: worthReading sees its powers both as gained and as
    // held, so what the rest of the file can do plays no part.
    inv::Entry e;
    e.Path = newFile;
    e.Text = true;
    e.Size = inserted;
    e.Caps = note.Caps;
    if (!worthReading(note.Caps, e)) return std::nullopt;
  }
  return note;
}

std::optional<std::string> readIfSHA(const std::string& path, const std::string& sha) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the type is checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Accepts from 1 byte up to and including 8 MiB, which also bounds the allocation below.
  if (st.st_size < 1 || st.st_size > kSpliceReadLimit) return std::nullopt;
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shorter than it was when stat'ed
    got += static_cast<size_t>(n);
  }
  // Hashes the very bytes that are returned, so a change between the walk and this read is
  // noticed.
  if (platform::Sha256Hex(data) != sha) return std::nullopt;
  return data;
}

// Follows symbolic links, unlike readIfSHA, so a root may be a link to a folder; a failed stat
// counts as no folder.
bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace compare
