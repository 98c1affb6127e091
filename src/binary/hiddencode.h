// Compiled files that hide their code from any reader: an ELF program
// stripped of its section headers, or a PE file (its "PE" signature where
// the DOS header points) whose headers do not read.
#ifndef KELT_BINARY_HIDDENCODE_H_
#define KELT_BINARY_HIDDENCODE_H_

#include "platform/reader.h"

namespace binary {

bool HiddenCode(const platform::ReaderAt& file);
bool looksLikePE(const platform::ReaderAt& file);

}  // namespace binary

#endif  // KELT_BINARY_HIDDENCODE_H_
