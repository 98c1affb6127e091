#include "detect/init.h"

#include "inv/caps.h"
#include "inv/capscan.h"
#include "inv/mininghash.h"
#include "inv/tlds.h"

namespace detect {

// Builds the power-reading tables before any command runs. Tables of other
// topics are built by their own getters on first use; the order below is
// the order they depend on each other.
void Init() {
  inv::countedCaps();  // the counted powers
  inv::cmdMarkers();   // the command-position marker
  // The marker classes and the decoding prefixes.
  inv::boundaryMarkers();
  inv::dotMarkers();
  inv::ctorDecodePrefixes();
  inv::flagMarkers();
  inv::boundaryMarkerOne();
  inv::wordEndMarkers();
  inv::hexNames();
  inv::decodeCallAlternative();
  // The marker rows and the name tables.
  inv::capRules();
  inv::countOverlap();
  inv::importSymbols();
  inv::javaNames();
  inv::wasmNames();
  inv::dotNetNames();
  inv::psMarkers();
  inv::splitNames();
  inv::miningSignatures();
  inv::knownTLDs();
}

}  // namespace detect
