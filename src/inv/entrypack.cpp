/*
 * Turns entries into a compact byte stream and back. Each record is a varint of flags, the length
 * of the path prefix shared with the previous record, the rest of the path, then the flagged
 * fields in a fixed order without tags. Packer and unpacker each carry the last path and last
 * archive, so a stream must be read from its first record, in order, and a field must be written
 * and read at the same position on both sides.
 */
#include "inv/entrypack.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "inv/varint.h"

namespace inv {

namespace {

// An entry's layout, so that a field added to it cannot be left out here
// unseen: pack and unpack it, then set the size it now has.
static_assert(sizeof(Entry) == 184, "inv::Entry changed: pack its new fields in entrypack.cpp");

// Which fields follow the path, in this order.
enum : uint32_t {
  kHexDigest = 1u << 0,  // 32 bytes
  kTextDigest = 1u << 1,
  kSize = 1u << 2,
  kArchive = 1u << 3,
  kSameArchive = 1u << 4,  // the last one packed
  kCaps = 1u << 5,
  kDests = 1u << 6,
  kCounts = 1u << 7,
  kTriggers = 1u << 8,
  kBands = 1u << 9,
  kSections = 1u << 10,
  kFormat = 1u << 11,
  kSealed = 1u << 12,
  kLink = 1u << 13,
  kNote = 1u << 14,
  kMode = 1u << 15,
  kTextFlag = 1u << 16,
  kCannotRun = 1u << 17,
  kContainer = 1u << 18,
  kSigned = 1u << 19,
  kMinified = 1u << 20,
  kInert = 1u << 21,
};

// Zigzag: the sign moves to the lowest bit, so small negative values stay as short as small
// positive ones. 0, -1, 1, -2 become 0, 1, 2, 3.
void putSigned(std::string& out, int64_t v) {
  PutVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void putText(std::string& out, std::string_view s) {
  PutVarint(out, s.size());
  out.append(s);
}

template <class List>
void putTexts(std::string& out, const List& list) {
  PutVarint(out, list.size());
  for (const auto& s : list) putText(out, std::string_view(s));
}

// Undoes the zigzag: an odd u gives a mask of all ones, an even one a mask of zero. For u = 3 that
// is 1 ^ ~0 = -2.
int64_t getSigned(const char*& p) {
  const uint64_t u = GetVarint(p);
  return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
}

// The view points into the packed bytes, so it is valid only while they are.
std::string_view getText(const char*& p) {
  const size_t n = GetVarint(p);
  const std::string_view s(p, n);
  p += n;
  return s;
}

std::vector<std::string> getTexts(const char*& p) {
  std::vector<std::string> out(GetVarint(p));
  for (std::string& s : out) s = getText(p);
  return out;
}

}  // namespace

void EntryPacker::Add(Entry& e, std::string& out) {
  char scratch[Digest::kScratch];
  const unsigned char* raw = e.SHA256.hexBytes();
  // Left empty when there are raw bytes, so at most one of the two digest flags is set. The raw
  // form needs no length, as it is 32 bytes.
  const std::string_view digest = raw ? std::string_view() : e.SHA256.view(scratch);
  uint32_t has = 0;
  if (raw) {
    has |= kHexDigest;
  } else if (!digest.empty()) {
    has |= kTextDigest;
  }
  if (e.Size != 0) has |= kSize;
  // An entry without an archive does not reset prevArchive_, so members of A, a plain file and A
  // again still cost one flag the second time.
  if (!e.Archive.empty()) has |= e.Archive == prevArchive_ ? kSameArchive : kArchive;
  if (!e.Caps.empty()) has |= kCaps;
  if (!e.Dests.empty()) has |= kDests;
  if (!e.Counts.empty()) has |= kCounts;
  if (!e.Triggers.empty()) has |= kTriggers;
  if (!e.Bands.empty()) has |= kBands;
  if (!e.Sections.empty()) has |= kSections;
  if (!e.Format.empty()) has |= kFormat;
  if (!e.Sealed.empty()) has |= kSealed;
  if (!e.Link.empty()) has |= kLink;
  if (!e.Note.empty()) has |= kNote;
  if (e.Mode != 0) has |= kMode;
  if (e.Text) has |= kTextFlag;
  if (e.CannotRun) has |= kCannotRun;
  if (e.Container) has |= kContainer;
  if (e.Signed) has |= kSigned;
  if (e.Minified) has |= kMinified;
  if (e.Inert) has |= kInert;
  PutVarint(out, has);

  const std::string_view path = e.Path;
  // After "src/a.cpp", the path "src/b.cpp" is stored as 4 and "b.cpp". The count is in bytes and
  // may split a UTF-8 character, which is harmless because the reader joins the same bytes again.
  const size_t shared =
      std::mismatch(prevPath_.begin(), prevPath_.end(), path.begin(), path.end()).first - prevPath_.begin();
  PutVarint(out, shared);
  putText(out, path.substr(shared));
  prevPath_.assign(path);

  if (has & kHexDigest) out.append(reinterpret_cast<const char*>(raw), 32);
  if (has & kTextDigest) putText(out, digest);
  if (has & kSize) putSigned(out, e.Size);
  if (has & kArchive) {
    putText(out, e.Archive);
    prevArchive_.assign(e.Archive.view());
  }
  if (has & kCaps) putTexts(out, e.Caps);
  if (has & kDests) putTexts(out, e.Dests);
  if (has & kCounts) {
    PutVarint(out, e.Counts.size());
    for (const auto& [k, v] : e.Counts) {
      putText(out, k);
      putSigned(out, v);
    }
  }
  if (has & kTriggers) {
    PutVarint(out, e.Triggers.size());
    for (const auto& [k, v] : e.Triggers) {
      putText(out, k);
      putTexts(out, v);
    }
  }
  if (has & kBands) {
    PutVarint(out, e.Bands.size());
    for (const auto& [k, v] : e.Bands) {
      putText(out, k);
      putText(out, v);
    }
  }
  // This call is why e is not const: it takes the sections out of the entry.
  if (has & kSections) e.Sections.StowTo(out);
  if (has & kFormat) putText(out, e.Format);
  if (has & kSealed) putText(out, e.Sealed);
  if (has & kLink) putText(out, e.Link);
  if (has & kNote) putText(out, e.Note);
  if (has & kMode) PutVarint(out, e.Mode);
}

Entry EntryUnpacker::Next(const char*& p) {
  Entry e;
  const auto has = static_cast<uint32_t>(GetVarint(p));
  const size_t shared = GetVarint(p);
  // prevPath_ still holds the path of the record before, so cutting it to the shared length leaves
  // just the common prefix.
  prevPath_.resize(shared);
  prevPath_.append(getText(p));
  e.Path = prevPath_;

  if (has & kHexDigest) {
    e.SHA256 = Digest::FromHexBytes(reinterpret_cast<const unsigned char*>(p));
    p += 32;
  }
  if (has & kTextDigest) e.SHA256 = getText(p);
  if (has & kSize) e.Size = getSigned(p);
  if (has & kArchive) prevArchive_ = Text(getText(p));
  if (has & (kArchive | kSameArchive)) e.Archive = prevArchive_;
  if (has & kCaps) e.Caps = getTexts(p);
  if (has & kDests) e.Dests = getTexts(p);
  if (has & kCounts) {
    for (size_t n = GetVarint(p); n > 0; --n) {
      // The key is read in a statement of its own: both reads move p, and the order in which call
      // arguments are evaluated is not fixed.
      std::string k(getText(p));
      e.Counts.try_emplace(k, getSigned(p));
    }
  }
  if (has & kTriggers) {
    for (size_t n = GetVarint(p); n > 0; --n) {
      std::string k(getText(p));
      e.Triggers.try_emplace(k, getTexts(p));
    }
  }
  if (has & kBands) {
    for (size_t n = GetVarint(p); n > 0; --n) {
      std::string k(getText(p));
      e.Bands.try_emplace(k, std::string(getText(p)));
    }
  }
  if (has & kSections) e.Sections = SectionList::Unstow(p);
  if (has & kFormat) e.Format = recent_.Get(getText(p));
  if (has & kSealed) e.Sealed = recent_.Get(getText(p));
  if (has & kLink) e.Link = Text(getText(p));
  if (has & kNote) e.Note = recent_.Get(getText(p));
  if (has & kMode) e.Mode = static_cast<uint32_t>(GetVarint(p));
  // The six booleans live in the flags alone and take no bytes of their own.
  e.Text = has & kTextFlag;
  e.CannotRun = has & kCannotRun;
  e.Container = has & kContainer;
  e.Signed = has & kSigned;
  e.Minified = has & kMinified;
  e.Inert = has & kInert;
  return e;
}

}  // namespace inv
