// Quoting of texts as Go's strconv.Quote does it: the %q form of messages.
#ifndef KELT_PLATFORM_QUOTE_H_
#define KELT_PLATFORM_QUOTE_H_

#include <string>
#include <string_view>

namespace platform {

// A double-quoted text with Go's escapes: \a \b \f \n \r \t \v \\ \",
// \xNN for bytes that are not valid UTF-8, \uNNNN / \UNNNNNNNN for code
// points that are not printable; printable code points as they are.
std::string Quote(std::string_view s);

}  // namespace platform

#endif  // KELT_PLATFORM_QUOTE_H_
