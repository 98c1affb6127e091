// kelt: reports the files in a folder or package that nothing explains.
#include <cstddef>

#include "console/ui.h"
#include "detect/capscan.h"
#include "kelt/frontdoor.h"
#include "platform/screen.h"

// The marker database and the screen's database made with this build (by
// kelt_genmarkers, see tools/genmarkers.cpp), each carried as bytes
// between two labels.
extern "C" const char kelt_made_markers[];
extern "C" const char kelt_made_markers_end[];
extern "C" const char kelt_made_screen[];
extern "C" const char kelt_made_screen_end[];

int main(int argc, char** argv) {
  kelt::buildTables();
  detect::UseMarkerDatabase(
      {kelt_made_markers, static_cast<size_t>(kelt_made_markers_end - kelt_made_markers)});
  platform::UseScreenDatabase({kelt_made_screen, static_cast<size_t>(kelt_made_screen_end - kelt_made_screen)});
  kelt::startUp();
  const kelt::Words words(argv + 1, argv + argc);
  console::finish(kelt::frontDoor(words, kelt::defaultDispatch()));
}
