// Base64 (RFC 4648) in the three forms the program's files use: standard
// with "=" padding, standard without padding, and URL-safe without padding.
// Kept in the header so the build's table generator, which links no library
// of the program, shares it.
#ifndef KELT_PLATFORM_BASE64_H_
#define KELT_PLATFORM_BASE64_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Base64Form {
  bool url = false;     // "-" and "_" in place of "+" and "/"
  bool padded = true;   // "=" fills the last group to four characters
};
inline constexpr Base64Form kStdBase64{false, true};
inline constexpr Base64Form kRawStdBase64{false, false};
inline constexpr Base64Form kRawURLBase64{true, false};

inline std::string Base64Encode(std::string_view in, Base64Form form = kStdBase64) {
  static constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = form.url ? kURL : kStd;
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&in](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(in[k])); };
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = byte(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (form.padded) out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (form.padded) out += '=';
  }
  return out;
}

namespace base64_detail {
inline std::optional<std::string> decode(std::string_view in, Base64Form form, bool exact_bits) {
  size_t n = in.size();
  if (form.padded) {
    if (n % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < n && in[n - 1 - pad] == '=') ++pad;
    n -= pad;
    // One "=" follows three characters of the last group, two follow two.
    if (pad != 0 && n % 4 != 4 - pad) return std::nullopt;
  }
  if (n % 4 == 1) return std::nullopt;
  auto value = [&form](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (form.url ? '-' : '+')) return 62;
    if (c == (form.url ? '_' : '/')) return 63;
    return -1;
  };
  std::string out;
  out.reserve(n * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = value(static_cast<unsigned char>(in[i]));
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (exact_bits && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}
}  // namespace base64_detail

// The bytes of a text in exactly one form: only that form's alphabet, the
// padding it asks for and no other, no line breaks or spaces, and the
// unused low bits of the last character zero, so every byte string has one
// text. None for any other text.
inline std::optional<std::string> Base64Decode(std::string_view in, Base64Form form) {
  return base64_detail::decode(in, form, true);
}

// The bytes of a text as the usual decoders read it: line breaks skipped
// and the unused low bits of the last character not looked at, the
// alphabet and padding as strict as above.
inline std::optional<std::string> Base64DecodeLoose(std::string_view in, Base64Form form) {
  std::string kept;
  kept.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') kept.push_back(c);
  }
  return base64_detail::decode(kept, form, false);
}

}  // namespace platform

#endif  // KELT_PLATFORM_BASE64_H_
