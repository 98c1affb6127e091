/*
 * Sorts a file by format, ELF before PE, and judges it by how its headers read.
 */
#include "binary/hiddencode.h"

#include "binary/binary.h"
#include "binary/elf.h"
#include "binary/pe.h"

namespace binary {

bool looksLikePE(const platform::ReaderAt& file) { return pe::looksLikePE(file); }

bool HiddenCode(const platform::ReaderAt& file) {
  if (isELF(file)) {
    auto f = elf::Read(file);
    // Unlike a PE file, an ELF file whose headers fail to read is not reported.
    if (!f) return false;
    if (f->type != elf::kTypeExec && f->type != elf::kTypeDyn) return false;
    // Sections include the null entry, so even a table holding only that gives false.
    return f->sections.empty();
  }
  if (looksLikePE(file)) return !pe::Read(file).has_value();
  return false;
}

}  // namespace binary
