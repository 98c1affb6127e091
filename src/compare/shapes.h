// Two uncommon combinations of powers, rare in honest software and common
// in recorded attacks, and the entries of an inventory that show them.
#ifndef KELT_COMPARE_SHAPES_H_
#define KELT_COMPARE_SHAPES_H_

// fmt calls a function of its own named compare without qualifying it: it
// is read here, before this namespace is declared, so that call never
// finds the namespace.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "inv/inventory.h"

namespace compare {

struct Shape {
  std::string Name;
  std::vector<std::string> Need;  // powers that must all be present
  std::string Says;               // a sentence for the user
  std::string InAttacks;          // how many recorded attacks held it
  std::string InHonest;           // how many honest files held it
  bool EntryOnly = false;         // only files that run during a build or install
  bool operator==(const Shape&) const = default;
};

struct ShapeFinding {
  inv::Entry Entry;
  compare::Shape Shape;
};

// The shape table, in its fixed order.
const std::vector<Shape>& shapes();

// Type declarations and headers describe code; they never run it.
bool isDeclaration(std::string_view path);

// The shapes one entry matches, in table order.
std::vector<Shape> ShapesOf(const inv::Entry& e);

// One finding per matching entry, under the first shape it matches, sorted
// by table row and then path.
std::vector<ShapeFinding> ShapesIn(const inv::Inventory* inv);
std::vector<ShapeFinding> ShapesIn(const inv::Inventory& inv);

}  // namespace compare

#endif  // KELT_COMPARE_SHAPES_H_
