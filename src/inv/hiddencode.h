// Compiled files that hide their code from any reader: an ELF program
// stripped of its section headers, or a PE file (its "PE" signature where
// the DOS header points) whose headers do not read.
#ifndef KELT_INV_HIDDENCODE_H_
#define KELT_INV_HIDDENCODE_H_

#include "platform/reader.h"

namespace inv {

bool HiddenCode(const platform::ReaderAt& file);
bool looksLikePE(const platform::ReaderAt& file);

}  // namespace inv

#endif  // KELT_INV_HIDDENCODE_H_
