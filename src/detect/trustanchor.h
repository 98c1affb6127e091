// Trust anchors a file carries (certificates, public keys, key pins, SSH
// keys, built-in key constants), recorded as pseudo-powers so that a later
// version trusting a different key stands out.
#ifndef KELT_DETECT_TRUSTANCHOR_H_
#define KELT_DETECT_TRUSTANCHOR_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// One "trust-anchor:" + kind + "=" + digest per anchor kind, sorted by
// bytes; nothing for an exempt path.
std::vector<std::string> trustAnchors(std::string_view path, std::string_view data);
// Test data, vendored code, samples and the system's CA bundles.
bool trustExempt(std::string_view path);

struct anchorParts {
  std::string kind, digest;
  bool ok = false;
};
// The kind and digest of a "trust-anchor:" pseudo-power.
anchorParts splitAnchor(std::string_view s);
// The first 8 bytes of the SHA-256 of bytes, as 16 lower-case hex digits.
std::string digest(std::string_view bytes);

}  // namespace detect

#endif  // KELT_DETECT_TRUSTANCHOR_H_
