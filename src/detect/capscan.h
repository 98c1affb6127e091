// The streaming marker scanner: reads the powers a file holds from its bytes
// while the walk hashes them, in whatever chunks the reader delivers. One
// scanner per file, stream, member or text; never shared between threads.
//
// The results are those of the whole content scanned at once, whatever the
// chunking: a marker or host that straddles two writes is found, and a test
// that needs to see past the end of what was written waits for the next write
// or for finish(). Call finish() (or counts(), which calls it) after the last
// Write and before reading caps(), triggers() or the tallies.
#ifndef KELT_DETECT_CAPSCAN_H_
#define KELT_DETECT_CAPSCAN_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "detect/dests.h"

namespace detect {

// Bytes kept from one buffer in front of the next.
constexpr size_t kTailSize = 640;
// Only buffers that start below this file offset are counted.
constexpr int64_t kCountLimit = 2 * 1024 * 1024;
// At most this many hosts are kept per content, so that a file of millions
// of URLs cannot grow a scanner without bound; further ones are dropped.
constexpr size_t kMaxHosts = 10000;

struct scanState;  // per-marker progress, private to capscan.cpp

class capScanner {
 public:
  capScanner();
  ~capScanner();
  capScanner(capScanner&&) noexcept;
  capScanner& operator=(capScanner&&) noexcept;

  // Scans one chunk (any length, also zero); always returns its length.
  size_t Write(std::string_view chunk);
  // Closes the scan: decides what waited on the end of the content and
  // counts the held-back end once. Later calls do nothing.
  void finish();
  // finish(), then the hit counts of the counted powers (empty when none).
  std::map<std::string, int64_t> counts();
  // The found powers in marker-row order.
  std::vector<std::string> caps() const;
  // Each fired power to its sorted marker texts and rule names.
  std::map<std::string, std::vector<std::string>> triggers() const;
  // Whether the invisible-character tallies earn hidden-text for this path.
  bool hasHidden(std::string_view path) const;
  // Stops the invisible-character tallies (and the count of bytes past
  // ASCII) where they stand, for a content hasHidden will not be asked
  // about: one that does not read as text. Their pass over the bytes of a
  // compiled file costs about as much as the rest of the marker scan's
  // bookkeeping.
  void skipHidden();

  // Asks the scan to find, in the same pass as the markers, the pieces the
  // screen looks for (platform/screen.h), so that the screen need not read
  // a text's bytes again. Call before the first Write; it costs a little
  // on every byte, so only for a content the screen will be asked about.
  void lookForScreenPieces();
  // The ids of the screen's pieces found in the content written so far,
  // for platform::ScreenScope; null when they were not looked for in all
  // of it (the screen then scans for itself).
  const std::vector<uint32_t>* screenPieces() const;

  // Read directly by the walk (firstHit once finish has run).
  hostSet hosts;
  std::unordered_map<std::string, int64_t> firstHit;
  bool override = false;
  int64_t zeroWide = 0;
  int64_t zeroRun = 0;
  int64_t hiddenBytes = 0;
  int64_t nonASCII = 0;
  int64_t bytes = 0;

  // Test hook: find marker occurrences with plain searches instead of the
  // automaton (the results must be the same).
  void useReferenceMatcher(bool on);
  // Test hook: which matcher finds marker occurrences (the results must be
  // the same for each). needles is fast without looking for the screen's
  // pieces on the way, as while their database is still being built; the
  // matcher may change between writes, as that build may end mid-content.
  enum class matcher { fast, table, reference, needles };
  void useMatcher(matcher m);

 private:
  std::unique_ptr<scanState> st_;
};

// Test hook: every marker occurrence the given matcher finds in one buffer,
// as (needle tag, start) in the order the scanner takes them.
std::vector<std::pair<uint32_t, size_t>> markerOccurrences(std::string_view buffer, capScanner::matcher m);

// The marker database, made once when the program is built: compiling it
// costs a good part of a second of processor time, more than a small
// target takes to scan. MarkerDatabase gives it as bytes (the screen of
// platform/screen.h must be built, as its pieces go in too); a process of
// the same build hands them to UseMarkerDatabase before its first scan.
// Bytes that do not fit this build's markers or this processor are turned
// down (false), and the scans then compile their own as before; the results
// are the same either way.
std::string MarkerDatabase();
bool UseMarkerDatabase(std::string_view made);

// A fresh scanner.
inline capScanner newCapScanner() { return capScanner(); }

// One-shot scan of a byte list: its powers (no document gate).
std::vector<std::string> scanCaps(std::string_view data);
// Whether "%PDF-" occurs in the first 1024 bytes.
bool looksLikePDF(std::string_view data);
// Drops doc-autorun unless the head looks like a PDF.
std::vector<std::string> gateDocAutorun(const std::vector<std::string>& powers,
                                        std::string_view head);
// Each distinct text of a and b once, sorted by bytes.
std::vector<std::string> mergeCaps(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b);

// The ten powers whose marker hits are counted.
const std::unordered_set<std::string>& countedCaps();
// Twice the longest counted marker, less one.
int countOverlap();

}  // namespace detect

#endif  // KELT_DETECT_CAPSCAN_H_
