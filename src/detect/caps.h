// The tables that tie marker texts, imported function names and
// managed-code names to powers. The texts are stored scrambled
// (markerobf.h) and built on first use behind run-once guards, so every
// getter below may be called from any thread and always returns the same
// table.
#ifndef KELT_DETECT_CAPS_H_
#define KELT_DETECT_CAPS_H_

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace detect {

// One row of the marker table: a power and its marker texts, tried in order.
struct capRule {
  std::string name;
  std::vector<std::string> markers;
};

// The 20 marker rows in their fixed order (url first, mining last with no
// markers). Row order is the order of an entry's powers before any merge.
const std::vector<capRule>& capRules();

using markerSet = std::unordered_set<std::string>;

// Marker classes: a capRules marker whose text is in one of these sets is
// matched by that class's rule (capscan.h).
const markerSet& cmdMarkers();          // at a command position only
const markerSet& wordEndMarkers();      // must end a command word
const markerSet& flagMarkers();         // no word character or dash before
const markerSet& boundaryMarkers();     // no word character before (6 texts)
const markerSet& boundaryMarkerOne();   // the same rule, the one late text
const markerSet& dotMarkers();          // boundary rule, and no dot before
bool isBoundaryMarker(const std::string& marker);
// Decoding calls looked for as the first argument of a Function constructor.
const std::vector<std::string>& ctorDecodePrefixes();

// Compiled-code name table rows: a power and lower-case name prefixes.
struct importRow {
  std::string cap;
  std::vector<std::string> symbols;
};
const std::vector<importRow>& importSymbols();

// Managed-code name table rows: a power and lower-case name markers.
struct nameRow {
  std::string cap;
  std::vector<std::string> markers;
};
const std::vector<nameRow>& javaNames();
const std::vector<nameRow>& wasmNames();
const std::vector<nameRow>& dotNetNames();

// PowerShell markers, matched against lower-cased text, with their powers.
struct psMarker {
  std::string marker;
  std::string power;
};
const std::vector<psMarker>& psMarkers();

// Names that count as a command when an encoded literal decodes to one.
const std::unordered_set<std::string>& hexNames();
// Names that give a power when string pieces join into them.
const std::unordered_map<std::string, std::string>& splitNames();
// The one decoding-function name of the decoding-call pattern that is kept
// scrambled (the caller appends its own "\s*\(").
const std::string& decodeCallAlternative();

// The power names a deny rule may name: 28, sorted, no repeats.
std::vector<std::string> KnownCaps();

}  // namespace detect

#endif  // KELT_DETECT_CAPS_H_
