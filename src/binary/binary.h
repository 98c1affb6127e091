// The compiled-code seam the walk and the comparison use: what a PE, ELF or
// Mach-O file (or managed code) imports, calls and looks up, its section
// digests, and which sections changed between two inventories.
//
// ReadBinary reads PE, ELF, thin and fat Mach-O files with the readers of
// this folder, and Java classes, WebAssembly modules and .NET assemblies
// through managed.h. CalledPowers counts the call sites of the imported
// functions (callsites.h, machostubs.h) and LookedUpPowers the names code
// hands to a run-time resolver (lookups.h).
#ifndef KELT_BINARY_BINARY_H_
#define KELT_BINARY_BINARY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inv/inventory.h"
#include "platform/digest.h"
#include "platform/reader.h"

namespace binary {

struct binaryFacts {
  std::vector<inv::Section> sections;     // sorted by name
  std::vector<std::string> powers;   // of the imported function names
  std::vector<std::string> unread;   // "pe:imports", "elf:imports", "macho:imports"
  bool compiled = false;
  // A compressed section expanded past what this build reads of one (see
  // kInflatePerStoredByte): its digest covers only the bytes read.
  bool stoppedPartWay = false;
};
// Never throws and never fails: bytes that are no compiled file give
// compiled false, damage past the headers gives fewer bytes hashed or an
// unread import list.
binaryFacts ReadBinary(const platform::ReaderAt& reader, int64_t size);

// The powers imported function names carry, in the import table's row
// order: a name is lower-cased, cut at a ":" or "@" after its first byte
// and matched without one leading "_" against the rows' prefixes (or, for
// a text that ends in NUL, against the whole name).
std::vector<std::string> capsForImports(const std::vector<std::string>& names);
// One name as capsForImports matches it against the prefixes.
std::string importKey(std::string_view name);
// The first byte of importKey(name), -1 when the key is empty, told
// without making the key: most names a large program imports begin with
// a byte no prefix does.
int importKeyFirst(std::string_view name);

struct calledFacts {
  std::unordered_map<std::string, int64_t> counts;  // power to call sites
  bool ok = false;
};
calledFacts CalledPowers(const platform::ReaderAt& reader, int64_t size);

struct lookedUpFacts {
  std::vector<std::string> powers;
  bool ok = false;
};
lookedUpFacts LookedUpPowers(const platform::ReaderAt& reader, int64_t size);

// CalledPowers and LookedUpPowers of one file in one call, which walks
// code that both read only once.
struct codeFacts {
  calledFacts called;
  lookedUpFacts lookedUp;
};
codeFacts CodePowers(const platform::ReaderAt& reader, int64_t size);

// A file's bytes as another reader takes them, once, front to back.
// ReadTo reads on until every byte before end has been read (or the file's
// end), handing each piece to each as it comes, at its place in the file;
// a piece stays valid until the next call. False when the read ended
// short (an error, the time ran out, the file turned out shorter): then
// nothing more is read. A pass that digests the file may hand its digest
// over with each piece (digest not null): each then hashes the whole
// piece into it, so as to hash it beside digests of its own
// (platform::Hasher::UpdateBoth).
class OnePass {
 public:
  using Piece = std::function<void(uint64_t off, std::string_view bytes, platform::Hasher* digest)>;
  virtual ~OnePass() = default;
  virtual bool ReadTo(uint64_t end, const Piece& each) = 0;
};

// ReadBinary and CodePowers of an ELF file, found on the way of one read
// of it front to back: its stored sections are hashed, and its x86-64 code
// walked, from the pieces that read hands over, so a large program is not
// read again for them. Only its tables and the bytes its code points at
// are read apart, as ReadBinary and CodePowers read them.
class FoldedRead {
 public:
  // nullopt for a file that is no ELF file, or whose sections one read
  // front to back could not hash as ReadBinary does (sections that claim
  // more than the file holds, or lie many deep over one another): the
  // caller reads it as before.
  static std::optional<FoldedRead> Plan(const platform::ReaderAt& reader);
  // A digest of the file's size and section table, which tells a likely
  // copy of a file seen before; a copy's facts are its digest's, so the
  // caller may pass over the read for it and look them up afterwards.
  uint64_t Layout() const { return layout_; }
  // Takes the file's bytes from pass to its end and fills Bin and Code;
  // false when pass ended short, and then neither is to be used.
  bool Run(OnePass& pass);

  binaryFacts Bin;
  // nullopt when the code is not walked on the way (not x86-64, compressed
  // or overlapping code): CodePowers reads it.
  std::optional<codeFacts> Code;

 private:
  struct plan;
  explicit FoldedRead(const platform::ReaderAt& reader);
  const platform::ReaderAt* reader_;
  std::shared_ptr<const plan> plan_;
  uint64_t layout_ = 0;
};

// Current entry path to the names of its sections that are new (" (new)")
// or changed against the previous entry of the same comparison key.
std::unordered_map<std::string, std::vector<std::string>> SectionChanges(const inv::Inventory& cur, const inv::Inventory& prev);

// Whether the first 4 bytes read in full and are 0x7F "ELF".
bool isELF(const platform::ReaderAt& reader);

// Whether ReadBinary or HiddenCode can find anything at all in a content
// whose first bytes are head (its first 8192, or all of it when shorter):
// only a content that starts with the PE, ELF or Mach-O magic or does not
// read as text is looked at, so a caller may drop a text's bytes unread.
bool MayHoldCode(std::string_view head);
// The same, for a head whose text test (inv::IsText) is already known.
bool MayHoldCode(std::string_view head, bool text);

}  // namespace binary

#endif  // KELT_BINARY_BINARY_H_
