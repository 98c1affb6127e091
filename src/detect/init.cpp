#include "detect/init.h"

#include "detect/caps.h"
#include "detect/capscan.h"
#include "detect/mininghash.h"
#include "detect/tlds.h"

namespace detect {

// Builds the power-reading tables before any command runs. Tables of other
// topics are built by their own getters on first use; the order below is
// the order they depend on each other.
void Init() {
  detect::countedCaps();  // the counted powers
  detect::cmdMarkers();   // the command-position marker
  // The marker classes and the decoding prefixes.
  detect::boundaryMarkers();
  detect::dotMarkers();
  detect::ctorDecodePrefixes();
  detect::flagMarkers();
  detect::boundaryMarkerOne();
  detect::wordEndMarkers();
  detect::hexNames();
  detect::decodeCallAlternative();
  // The marker rows and the name tables.
  detect::capRules();
  detect::countOverlap();
  detect::importSymbols();
  detect::javaNames();
  detect::wasmNames();
  detect::dotNetNames();
  detect::psMarkers();
  detect::splitNames();
  detect::miningSignatures();
  detect::knownTLDs();
}

}  // namespace detect
