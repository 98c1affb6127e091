// The power-reading tables built at start-up: the marker rows and classes,
// the name tables, the mining signatures and the known top-level domains.
// Call Init() once from main before the command line is read, so that later
// code only reads them.
#ifndef KELT_DETECT_INIT_H_
#define KELT_DETECT_INIT_H_

namespace detect {

void Init();

}  // namespace detect

#endif  // KELT_DETECT_INIT_H_
