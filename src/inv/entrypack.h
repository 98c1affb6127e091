// Entries packed into bytes while a walk holds them. A walk keeps every
// entry of a tree until its record is written; as objects they take more
// than a hundred bytes each before their strings, and their strings would
// stay among the heaps' short-lived blocks, where they keep freed room from
// going back. Packed, an entry is its few set fields, its path as what it
// adds to the path before it.
#ifndef KELT_INV_ENTRYPACK_H_
#define KELT_INV_ENTRYPACK_H_

#include <string>

#include "inv/inventory.h"
#include "inv/text.h"

namespace inv {

// Packs entries one after another. Each may refer to the one packed before
// it by the same packer, so they are unpacked in the same order by one
// unpacker.
class EntryPacker {
 public:
  // Appends e's bytes to out. e is left without its sections, which move
  // into the bytes.
  void Add(Entry& e, std::string& out);

 private:
  std::string prevPath_;
  std::string prevArchive_;
};

// Reads back, in order, what one EntryPacker packed.
class EntryUnpacker {
 public:
  // The entry whose bytes start at p; p is moved past them.
  Entry Next(const char*& p);

 private:
  std::string prevPath_;
  Text prevArchive_;
  TextCache recent_;
};

}  // namespace inv

#endif  // KELT_INV_ENTRYPACK_H_
