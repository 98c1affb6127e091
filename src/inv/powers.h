// The power vocabulary: every power an entry can hold, and the plain
// phrase each one is told with on the screen.
#ifndef KELT_INV_POWERS_H_
#define KELT_INV_POWERS_H_

#include <string>
#include <unordered_map>
#include <vector>

namespace inv {

// All 31 power names, in marker-row order followed by the powers no marker
// row gives.
const std::vector<std::string>& powerVocabulary();

// Power to plain phrase, the 31 rows of the power vocabulary.
const std::unordered_map<std::string, std::string>& powerPhrases();
std::vector<std::string> meanings(const std::vector<std::string>& powers);
// The phrases as one sentence part: "a", "a and b", "a, b and c".
std::string explain(const std::vector<std::string>& powers);

}  // namespace inv

#endif  // KELT_INV_POWERS_H_
