// kelt: reports the files in a folder or package that nothing explains.
#include "console/ui.h"
#include "formats/registry.h"
#include "inv/init.h"
#include "kelt/frontdoor.h"

int main(int argc, char** argv) {
  // The read-only tables are built before the command line is read: the
  // inventory package's first, then the readers that register with it,
  // then the front door's own.
  inv::Init();
  formats::RegisterReaders();
  kelt::startUp();
  const kelt::Words words(argv + 1, argv + argc);
  console::finish(kelt::frontDoor(words, kelt::defaultDispatch()));
}
