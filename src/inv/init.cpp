#include "inv/init.h"

#include "inv/caps.h"
#include "inv/capscan.h"
#include "inv/markerobf.h"
#include "inv/mininghash.h"
#include "inv/tlds.h"

namespace inv {

namespace {
fseBuilder gFSEBuilder = nullptr;
}

const std::unordered_map<std::string, std::string>& settingNames() {
  static const std::unordered_map<std::string, std::string> m = {
      {"runs", "what it runs on start-up"},     {"then", "the arguments it runs with"},
      {"as", "the account it runs as"},         {"in", "the folder it starts in"},
      {"on", "the system it is built for"},     {"env", "an environment value"},
      {"port", "a port it opens"},              {"volume", "a folder it asks for"}};
  return m;
}

const std::unordered_map<std::string, int>& resolverArgs() {
  static const std::unordered_map<std::string, int> m = {
      {"dlsym", 2}, {"dlvsym", 2}, {"GetProcAddress", 2}};
  return m;
}

opcodeMaps& opcodeTables() {
  static opcodeMaps maps;
  return maps;
}

void setFSEBuilder(fseBuilder build) { gFSEBuilder = build; }

// The predefined distributions of the zstd format (RFC 8878, 3.1.1.3.2.2).
const predefinedTables& predefinedFSE() {
  static const predefinedTables none;
  if (!gFSEBuilder) return none;
  static const predefinedTables t = [] {
    predefinedTables out;
    static const std::vector<int16_t> ll = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                            2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
    static const std::vector<int16_t> ml = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
    static const std::vector<int16_t> of = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                            1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
    out.literalLengths = gFSEBuilder(ll, 6);
    out.matchLengths = gFSEBuilder(ml, 6);
    out.offsets = gFSEBuilder(of, 5);
    return out;
  }();
  return t;
}

// Builds the package's read-only tables before any command runs. Tables of
// other topics of this package are built by their own getters on first use;
// the order below is the order they depend on each other.
void Init() {
  countedCaps();           // the counted powers
  cmdMarkers();            // the command-position marker
  opcodeTables();          // filled by the compiled-code reader
  settingNames();
  resolverArgs();
  // The marker classes and the decoding prefixes.
  boundaryMarkers();
  dotMarkers();
  ctorDecodePrefixes();
  flagMarkers();
  boundaryMarkerOne();
  wordEndMarkers();
  hexNames();
  decodeCallAlternative();
  // The marker rows and the name tables.
  capRules();
  countOverlap();
  importSymbols();
  javaNames();
  wasmNames();
  dotNetNames();
  psMarkers();
  splitNames();
  miningSignatures();
  knownTLDs();
  predefinedFSE();  // nothing until the zstd reader has set its builder
}

}  // namespace inv
