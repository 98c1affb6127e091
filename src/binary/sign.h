// Whether a PE or Mach-O file carries a code signature. Only the structure
// is tested: that the signature's directory or load command is present and
// not empty. Certificates are never parsed or trusted.
#ifndef KELT_BINARY_SIGN_H_
#define KELT_BINARY_SIGN_H_

#include <cstdint>

#include "platform/reader.h"

namespace binary {

bool SignedFromFile(const platform::ReaderAt& file);
bool peSigned(const platform::ReaderAt& file);
bool machoSigned(const platform::ReaderAt& file, uint64_t offset);
bool fatMachOSigned(const platform::ReaderAt& file, bool wide);

}  // namespace binary

#endif  // KELT_BINARY_SIGN_H_
