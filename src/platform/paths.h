// Slash-separated paths with Go's path/filepath rules on a slash system.
#ifndef KELT_PLATFORM_PATHS_H_
#define KELT_PLATFORM_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::paths {

// Lexical cleaning: repeated slashes made one, "." segments dropped, a name
// followed by ".." removed with it, leading ".." kept on relative paths and
// dropped after the root; "" becomes ".".
std::string Clean(std::string_view p);
// Joins the non-empty parts with "/" and cleans the result ("" when all are empty).
std::string Join(std::initializer_list<std::string_view> parts);
// The last element, trailing slashes dropped; "." for "", "/" for all slashes.
std::string Base(std::string_view p);
// All but the last element, cleaned; "." when there is no slash.
std::string Dir(std::string_view p);
// The extension of the last element, from its last "." on ("" when none).
std::string Ext(std::string_view p);
bool IsAbs(std::string_view p);
// The absolute, cleaned form of p against the current working folder.
Result<std::string> Abs(std::string_view p);
// The path of target relative to base, as Go's filepath.Rel; an error when
// one is absolute and the other is not, or target cannot be reached lexically.
Result<std::string> Rel(std::string_view base, std::string_view target);
// Splits at "/" into its elements (empty ones kept).
std::vector<std::string> SplitSlash(std::string_view p);

}  // namespace platform::paths

#endif  // KELT_PLATFORM_PATHS_H_
