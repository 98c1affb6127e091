/*
 * Decodes an rpm package header into the files whose hashes can be compared with the disk.
 * parseHeader checks the sizes the blob claims and builds an index from tag to entry over the
 * store. The typed readers look up a tag, check its kind and bounds, and return an empty list when
 * it is absent or does not fit. files joins the parallel lists they return, by position, into one
 * list of paths and hashes.
 */
#include "pkgdb/header.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/quote.h"

namespace pkgdb {

using platform::Fail;
using platform::Result;

namespace {

constexpr unsigned char kHeaderMagic[4] = {0x8E, 0xAD, 0xE8, 0x01};

// rpm's flag of a file it lists but never installs itself.
constexpr int64_t kGhostFlag = 0x40;
// rpm's file state of a file it installed and still owns; the others
// (replaced, not installed, shared over the network, wrong colour) are not
// the package's own copy on disk.
constexpr int64_t kStateNormal = 0;

// The result is signed, so FF FF FF FF reads as -1, and parseHeader relies on this to refuse huge
// counts as negative. Callers make sure that four bytes are there.
int32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

}  // namespace

std::string AlgoName(int64_t code) {
  switch (code) {
    case 1: return "md5";
    case 2: return "sha1";
    case 8: return "sha256";
    case 9: return "sha384";
    case 10: return "sha512";
    case 11: return "sha224";
    // An unknown code still gets a readable name instead of an error.
    default: return fmt::format("hash algorithm {}", code);
  }
}

Result<header> parseHeader(std::string_view blob) {
  // The magic is optional. When present, its 4 bytes and the 4 after it are skipped, so that the
  // counts start at 0 either way.
  if (blob.size() >= 8 && std::memcmp(blob.data(), kHeaderMagic, 4) == 0) blob.remove_prefix(8);
  if (blob.size() < 8) return Fail(fmt::format("a header is {} bytes, too short to hold its own counts", blob.size()));
  const int64_t entries = be32(blob, 0);
  const int64_t storeSize = be32(blob, 4);
  if (entries < 0 || storeSize < 0 || entries > kMaxHeaderEntries || storeSize > kMaxHeaderStore) {
    return Fail(fmt::format("a header claims {} entries and a {} byte store", entries, storeSize));
  }
  // Computed in 64 bits, so the claimed counts cannot overflow it. 2 entries and a 100 byte store
  // need 32 + 100 + 8 = 140 bytes, with the store starting at 40. Extra bytes behind it are
  // tolerated.
  const int64_t needed = 16 * entries + storeSize + 8;
  if (static_cast<int64_t>(blob.size()) < needed) {
    return Fail(fmt::format("a header needs {} bytes and holds {}", needed, blob.size()));
  }
  header h;
  h.store = blob.substr(static_cast<size_t>(8 + 16 * entries), static_cast<size_t>(storeSize));
  for (int64_t i = 0; i < entries; ++i) {
    const auto at = static_cast<size_t>(8 + 16 * i);
    headerEntry e{be32(blob, at + 4), be32(blob, at + 8), be32(blob, at + 12)};
    // A bad entry is skipped and the rest of the header stays usable. An offset equal to storeSize
    // passes here, so the readers check bounds again.
    if (e.offset < 0 || e.count < 0 || e.offset > storeSize) continue;
    h.entries[be32(blob, at)] = e;
  }
  return h;
}

std::vector<std::string> header::strings(int32_t tag) const {
  std::vector<std::string> out;
  auto it = entries.find(tag);
  if (it == entries.end()) return out;
  const headerEntry& e = it->second;
  if (e.kind != 6 && e.kind != 8 && e.kind != 9) return out;
  size_t pos = static_cast<size_t>(e.offset);
  // The list grows with what the store holds; the count only caps it.
  for (int32_t i = 0; i < e.count && pos < store.size(); ++i) {
    const size_t nul = store.find('\0', pos);
    // A string without its closing zero byte is dropped, so the list can be shorter than the
    // count; files catches that by comparing list sizes.
    if (nul == std::string_view::npos) break;
    out.emplace_back(store.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return out;
}

std::string header::str(int32_t tag) const {
  auto all = strings(tag);
  return all.empty() ? std::string() : std::move(all.front());
}

std::vector<int64_t> header::ints(int32_t tag) const {
  std::vector<int64_t> out;
  auto it = entries.find(tag);
  if (it == entries.end()) return out;
  const headerEntry& e = it->second;
  if (e.kind != 3 && e.kind != 4) return out;
  const int64_t size = e.kind == 3 ? 2 : 4;
  // Unlike strings, this is all or nothing. Checking before the reserve also keeps a false count
  // from asking for more memory than the store justifies.
  if (static_cast<int64_t>(e.offset) + size * e.count > static_cast<int64_t>(store.size())) return out;
  out.reserve(static_cast<size_t>(e.count));
  for (int64_t i = 0; i < e.count; ++i) {
    const auto at = static_cast<size_t>(e.offset + size * i);
    if (size == 2) {
      // Two-byte values stay unsigned: a file mode of 81 A4 gives 33188, not a negative number.
      out.push_back((static_cast<uint8_t>(store[at]) << 8) | static_cast<uint8_t>(store[at + 1]));
    } else {
      out.push_back(be32(store, at));
    }
  }
  return out;
}

int64_t header::one(int32_t tag) const {
  auto all = ints(tag);
  // A missing tag and a stored 0 look the same here.
  return all.empty() ? 0 : all.front();
}

std::vector<int64_t> header::chars(int32_t tag) const {
  std::vector<int64_t> out;
  auto it = entries.find(tag);
  if (it == entries.end()) return out;
  const headerEntry& e = it->second;
  if (e.kind != 1 && e.kind != 2) return out;
  if (static_cast<int64_t>(e.offset) + e.count > static_cast<int64_t>(store.size())) return out;
  out.reserve(static_cast<size_t>(e.count));
  for (int32_t i = 0; i < e.count; ++i) out.push_back(static_cast<int8_t>(store[static_cast<size_t>(e.offset + i)]));
  return out;
}

// An empty result with an empty reason means there was nothing to compare; a set reason means the
// lists contradict each other or lack hashes. reason must not be null.
std::vector<PackageFile> header::files(std::string* reason) const {
  reason->clear();
  const auto bases = strings(kTagBaseNames);
  if (bases.empty()) return {};
  const auto dirs = strings(kTagDirNames);
  const auto dirIndexes = ints(kTagDirIndexes);
  const auto digests = strings(kTagFileDigests);
  const auto modes = ints(kTagFileModes);
  const auto flags = ints(kTagFileFlags);
  const auto states = chars(kTagFileStates);
  // The lists are matched by position, so a differing length would pair files with the wrong
  // folder.
  if (bases.size() != dirIndexes.size()) {
    *reason = fmt::format("it lists {} files and {} folder numbers", bases.size(), dirIndexes.size());
    return {};
  }
  if (digests.empty()) {
    *reason = "it records no hashes for its files";
    return {};
  }
  if (bases.size() != digests.size()) {
    *reason = fmt::format("it lists {} files and {} hashes", bases.size(), digests.size());
    return {};
  }
  const auto algos = ints(kTagDigestAlgo);
  // Without an algorithm tag the hashes count as md5, code 1 in AlgoName.
  const int64_t algo = algos.empty() ? 1 : algos.front();
  std::vector<PackageFile> out;
  for (size_t i = 0; i < bases.size(); ++i) {
    const int64_t d = dirIndexes[i];
    // Tested before the filters below, so a bad folder number fails the package even on a file
    // that would be skipped.
    if (d < 0 || d >= static_cast<int64_t>(dirs.size())) {
      *reason = fmt::format("file {} points at folder {}, and it lists {} folders", platform::Quote(bases[i]), d,
                            dirs.size());
      return {};
    }
    if (digests[i].empty()) continue;
    // Flags, modes and states may be missing or short; a file beyond their end is kept.
    if (i < flags.size() && (flags[i] & kGhostFlag) != 0) continue;
    if (i < modes.size() && !isRegular(modes[i])) continue;
    if (i < states.size() && states[i] != kStateNormal) continue;
    // rpm's folder names end in a slash, so "/usr/bin/" and "ls" join directly.
    out.push_back({dirs[static_cast<size_t>(d)] + bases[i], lower(digests[i]), algo});
  }
  return out;
}

}  // namespace pkgdb
