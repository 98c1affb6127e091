// The entry analysis pipeline: addFile turns one file on disk into its
// entry and, with unpacking on, its members' entries; hashMember turns one
// container member into its entry, and reaches the readers through
// EntrySink. Its named steps are shared with the tests and with the
// comparison.
#ifndef KELT_WALK_PIPELINE_H_
#define KELT_WALK_PIPELINE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "binary/binary.h"
#include "detect/assembled.h"
#include "detect/capscan.h"
#include "formats/sink.h"
#include "inv/inventory.h"
#include "platform/error.h"
#include "platform/reader.h"
#include "walk/walk.h"

namespace walk {

// While one lives, the files this thread reads stop at t: a file still
// being read then is sealed with the sentence below, so one giant (a sparse
// file of a terabyte) cannot hold a run past its budget.
class ReadDeadline {
 public:
  explicit ReadDeadline(std::chrono::steady_clock::time_point t);
  ~ReadDeadline();
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> prev_;
};
inline constexpr const char* kReadOutOfTime = formats::kOutOfTime;
// Whether the deadline cut the members of a container this thread read
// since the last call, which clears it: the walk then ends out of time,
// since what such a file holds was not all seen.
bool TakeMembersLate();

// Reads one file on disk (full) as entry path rel and appends its entry to
// inv, then its members. Called by the walk only, directly or in steps
// (FileReading).
platform::Status addFile(inv::Inventory& inv, const std::string& full, const std::string& rel, const Options& opts);

// addFile in steps: open (the constructor), Read, then Finish, which gives
// what addFile would, from the same reads. Between the steps of two files
// on one thread, their digests can be taken at once
// (platform::Hasher::UpdateBoth), which costs little more than one: a
// small content kept whole is hashed only once it is all read. full, rel
// and opts must outlive it.
class FileReading {
 public:
  FileReading(const std::string& full, const std::string& rel, const Options& opts);
  ~FileReading();
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;

  // Whether the file is small enough to be read while another one's
  // content is held (or did not open, so nothing of it is read): larger
  // ones are best read alone, in the room a worker keeps for them.
  bool FitsBeside() const;
  // The pass through the digest and the marker scan, once.
  void Read();
  // Whether enough of the read content waits for its digest that taking
  // it beside another one's is worth it.
  bool DigestWaits() const;
  // Takes as many bytes of each one's waiting digest as both have, side
  // by side: the one with more keeps the rest waiting.
  static void TakeDigests(FileReading& a, FileReading& b);
  // The rest of the reading (Read first, if not done): appends the file's
  // entry, then its members', to inv.
  platform::Status Finish(inv::Inventory& inv);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// Reads one container member from r and appends exactly one entry to inv;
// never fails (a read error ends the reading).
formats::MemberRead hashMember(inv::Inventory& inv, platform::Reader& r, const std::string& name,
                               const std::string& archive, uint32_t mode);
// The same for a member stored as it is, whose bytes stored gives again
// from its offset 0 (formats::MemberSink::HashStoredMember); the entry is
// the one hashMember makes of r.
formats::MemberRead hashStoredMember(inv::Inventory& inv, platform::Reader& r, const platform::ReaderAt& stored,
                                     const std::string& name, const std::string& archive, uint32_t mode);

// The readers' way into the pipeline: every member they hand it goes
// through hashMember into one inventory.
class EntrySink final : public formats::MemberSink {
 public:
  explicit EntrySink(inv::Inventory& inv) : inv_(inv) {}
  inv::Inventory& Inv() override { return inv_; }
  formats::MemberRead HashMember(platform::Reader& r, const std::string& name, const std::string& archive,
                                 uint32_t mode) override {
    return hashMember(inv_, r, name, archive, mode);
  }
  formats::MemberRead HashStoredMember(platform::Reader& r, const platform::ReaderAt& stored, const std::string& name,
                                       const std::string& archive, uint32_t mode) override {
    return hashStoredMember(inv_, r, stored, name, archive, mode);
  }
  bool Late() override;

 private:
  inv::Inventory& inv_;
};

// Sets how much freed room the allocator keeps for a walk of so many
// workers; the walk calls it before they start.
void SettleAllocator(size_t workers);

// Whether some run of bytes without a line feed is longer than limit.
bool hasLineLongerThan(std::string_view text, size_t limit);

// Builds, once, the screen over the second-pass detectors' patterns
// (platform/screen.h); the pipeline calls it before its first text.
void ScreenDetectors();
// The head starts like a program a machine runs (ELF, Mach-O, PE, Java
// class, WebAssembly, Android dex).
bool runnableMagic(std::string_view head);
// The powers let the assembled-string step look for hosts.
bool reachesForAssembly(const std::vector<std::string>& caps);

std::map<std::string, int64_t> keptCounts(detect::capScanner& s, bool text);
std::map<std::string, std::vector<std::string>> keptTriggers(const detect::capScanner& s,
                                                             const std::vector<std::string>& caps);
std::map<std::string, std::string> keptBands(const detect::capScanner& s, const std::vector<std::string>& caps,
                                             int64_t size);
std::vector<std::string> gateBinaryTextCaps(const std::vector<std::string>& caps,
                                            const std::set<std::string>& evidence,
                                            std::vector<std::string>* dropped);

// The powers of the text-only detectors that need no host list; view is
// the text's assembled strings, read once and shared with assembledHosts.
std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text,
                                      const std::optional<detect::asmView>& view);
std::vector<std::string> textOnlyCaps(std::string_view rel, std::string_view text);
// The hosts the assembled strings of text name.
std::vector<std::string> assembledHosts(std::string_view text);
// Reads content as compiled code into e: sections, import powers, call
// counts (into calls when found, only for powers e ends up holding),
// looked-up powers, the compiled-file filter (dropped powers into dropped
// when given), hidden code, and the sealed reason of a compressed section
// read part way. hashed
// says that content holds the very bytes e.SHA256 and e.Size describe, so
// that what was read from one copy of a large program serves the others.
// folded, when given, holds what a FoldedRead of content found on the way.
void compiledFold(const platform::ReaderAt& content, int64_t size, inv::Entry& e,
                  std::optional<std::map<std::string, int64_t>>& calls, std::vector<std::string>* dropped,
                  bool hashed = false, const binary::FoldedRead* folded = nullptr);
// Whether the facts kept of a large compiled file are likely those of a
// content of this size and section layout (binary::FoldedRead::Layout).
bool likelyKept(int64_t size, uint64_t layout);

}  // namespace walk

#endif  // KELT_WALK_PIPELINE_H_
