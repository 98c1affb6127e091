// Unicode text helpers that never depend on the C locale.
#ifndef KELT_PLATFORM_UNICODE_H_
#define KELT_PLATFORM_UNICODE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; sets *len to the bytes taken (at least 1).
// Invalid or cut-short sequences give kReplacement with *len = 1.
char32_t Decode(std::string_view s, size_t i, size_t* len);
void Append(std::string* out, char32_t c);
bool Valid(std::string_view s);
// s with every invalid byte sequence replaced by U+FFFD (one per byte, as
// Go's string conversion of a range loop does).
std::string ToValid(std::string_view s);
// s made valid without losing which bytes were invalid: each invalid byte
// becomes U+FFFD followed by its value in two upper-case hex digits, and a
// real U+FFFD that two such digits follow becomes the escapes of its own
// three bytes, so the escape is one-to-one: two names that differ anywhere
// stay different, and UnescapeInvalid gives the bytes back. Other valid
// text is returned unchanged. Escaping an escaped text again is not a no-op.
std::string EscapeInvalid(std::string_view s);
// The bytes EscapeInvalid made s from: each U+FFFD with two upper-case hex
// digits after it becomes the byte they give.
std::string UnescapeInvalid(std::string_view s);
// Simple (one-to-one) lower-casing of every code point, invalid bytes
// becoming U+FFFD, as Go's strings.ToLower.
std::string ToLower(std::string_view s);
// The same handed to fn in pieces of n bytes or a few more (the last may be
// shorter), each ending on a whole code point: together they are
// ToLower(s), and no more than a piece is held at once.
void ToLowerPieces(std::string_view s, size_t n, const std::function<void(std::string_view)>& fn);
bool IsLetter(char32_t c);
bool IsDigit(char32_t c);  // Unicode decimal digits (Nd)
bool IsSpace(char32_t c);  // Go's unicode.IsSpace
bool IsPrint(char32_t c);  // Go's strconv.IsPrint
// s without the white space (IsSpace) at both ends, as Go's
// strings.TrimSpace.
std::string_view TrimSpace(std::string_view s);
// Number of code points.
size_t Length(std::string_view s);
// Little-endian UTF-16 to UTF-8: an odd last byte ignored, cut at the first
// zero unit, an unpaired surrogate becoming U+FFFD.
std::string FromUTF16LE(std::string_view bytes);

}  // namespace platform::utf8

#endif  // KELT_PLATFORM_UNICODE_H_
