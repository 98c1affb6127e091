/*
 * Builds the quoted text in one pass over the decoded code points, each either copied, escaped by
 * a backslash or written as hex digits by appendHex.
 */
#include "platform/quote.h"

#include "platform/unicode.h"

namespace platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string* out, char32_t c, int digits) {
  for (int k = digits - 1; k >= 0; --k) out->push_back(kHex[(c >> (4 * k)) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = utf8::Decode(s, i, &len);
    // Length tells a bad byte from a real U+FFFD, which takes three bytes in UTF-8 and goes on as
    // a normal character. A stray 0xFF becomes \xff, and the scan moves one byte.
    if (r == utf8::kReplacement && len == 1) {
      out.append("\\x");
      appendHex(&out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    // Tested before IsPrint, since both are printable and would otherwise go out bare.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (utf8::IsPrint(r)) {
      out.append(s.data() + i, len);
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          // Other controls take two digits, as 0x1B gives \x1b.
          if (r < 0x20 || r == 0x7F) {
            out.append("\\x");
            appendHex(&out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            appendHex(&out, r, 4);
          } else {
            out.append("\\U");
            appendHex(&out, r, 8);
          }
          break;
      }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace platform
