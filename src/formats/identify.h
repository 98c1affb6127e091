// Format identification by the built-in signature table, and the verdicts
// built on it: whether a file no opener took is a container this build
// cannot open (and the sentence that says so), whether a container should
// have held members, and which container formats this build lacks.
#ifndef KELT_FORMATS_IDENTIFY_H_
#define KELT_FORMATS_IDENTIFY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// One row of the signature table.
struct Signature {
  std::string Magic;  // exact bytes at Offset; no masks
  int64_t Offset = 0;
  std::string Type;   // becomes Entry::Format
  std::string Desc;   // only used in the sealed sentence
  std::string Cat;    // one category word
  std::vector<std::string> Exts;  // usual suffixes without the dot; carried, not read
  bool HoldsFiles() const;
  bool confidentContainer() const { return HoldsFiles() && Magic.size() >= 4; }
};

// The loaded table, in stored order (rows with no non-zero magic byte dropped).
const std::vector<Signature>& signatureTable();
// The number of rows as stored, before that drop.
size_t storedSignatureCount();

// How many bytes of a file's head identification looks at.
constexpr size_t kIdentifyHead = 64 * 1024;
// The file's format from its first 64 KiB; nullptr when no row matches.
const Signature* Identify(const std::string& path);
// The same for a head already read (at most kIdentifyHead bytes count).
const Signature* IdentifyHead(std::string_view head);

// Why a file that no registered opener took cannot be opened, if it
// cannot; sig is its identification (nullptr when none).
std::optional<std::string> SealedByContent(const Signature* sig, std::string_view rel);
std::optional<std::string> SealedByContent(const std::string& path, std::string_view rel);
// The same judged by suffix alone.
std::optional<std::string> Sealed(std::string_view rel);
// Whether the file should have held members.
bool holdsFiles(const Signature* sig, std::string_view rel);
bool holdsFiles(const std::string& path, std::string_view rel);
bool canOpen(std::string_view rel, const Signature& sig);
bool hasOpenableSuffix(std::string_view rel);
// Whether a name is one of a container this build opens on disk: a
// member so named holds members of its own, which the walk leaves shut.
bool namesAContainer(std::string_view name);

// A container format this build does not open.
struct Pending {
  std::string Name;
  std::string Kind;    // a decoder whose registration would open it
  std::string Suffix;  // a container suffix whose registration would open it
  std::string Unlocks;
  int Priority = 0;    // smaller first
};
std::vector<Pending> MissingFormats();

}  // namespace formats

#endif  // KELT_FORMATS_IDENTIFY_H_
