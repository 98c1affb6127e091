// kelt: reports the files in a folder or package that nothing explains.
#include "archive/register.h"
#include "binary/init.h"
#include "compare/init.h"
#include "compress/init.h"
#include "console/ui.h"
#include "detect/init.h"
#include "kelt/frontdoor.h"

int main(int argc, char** argv) {
  // The read-only tables are built before the command line is read, each
  // library's through its own Init in this fixed order: the power readers',
  // the compiled-code readers', the comparison's and the stream decoders';
  // then the readers that register with the registry, then the front
  // door's own.
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  archive::RegisterReaders();
  kelt::startUp();
  const kelt::Words words(argv + 1, argv + argc);
  console::finish(kelt::frontDoor(words, kelt::defaultDispatch()));
}
