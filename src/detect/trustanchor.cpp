/*
 * Finds the certificates, keys, pins and key constants in a text and reduces each to a short
 * digest under a kind, so two versions can be compared by their lists of strings. An exempt path
 * ends the work first; then cheap screens and fixed words decide which patterns run over the data.
 * The results meet in a map keyed by kind, where a later match of the same kind replaces the
 * earlier one.
 */
#include "detect/trustanchor.h"

#include <algorithm>
#include <map>

#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/shortcuts.h"
#include "detect/tables/detect_patterns_stored.h"
#include "detect/textfind.h"
#include "platform/digest.h"
#include "platform/regex.h"

namespace detect {

namespace {

using platform::Regex;

struct anchorRules {
  Regex pem{deobf(stored::kPEMBlock), Regex::Mode::kLatin1};
  Regex pin{deobf(stored::kKeyPin), Regex::Mode::kLatin1, shortcut::kKeyPin};
  Regex ssh{deobf(stored::kSSHKey), Regex::Mode::kLatin1, shortcut::kSSHKey};
  Regex context{deobf(stored::kTrustContext), Regex::Mode::kLatin1};
  Regex embedded{deobf(stored::kEmbeddedConst), Regex::Mode::kLatin1, shortcut::kEmbeddedConst};
  Regex hexKey{deobf(stored::kHexKey), Regex::Mode::kLatin1, shortcut::kHexKey};
};

const anchorRules& A() {
  static const anchorRules r;
  return r;
}

// Re-wrapping a block or a constant must not change its digest.
std::string withoutSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != ' ') out.push_back(c);
  return out;
}

}  // namespace

std::string digest(std::string_view bytes) { return platform::Sha256Hex(bytes).substr(0, 16); }

anchorParts splitAnchor(std::string_view s) {
  constexpr std::string_view kPrefix = "trust-anchor:";
  if (!s.starts_with(kPrefix)) return {};
  std::string_view rest = s.substr(kPrefix.size());
  // The last "=" is the divider, because a digest is hex and holds none, while a kind might:
  // "trust-anchor:a=b=12" gives the kind "a=b" and the digest "12".
  size_t eq = rest.rfind('=');
  if (eq == std::string_view::npos) return {};
  return {std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)), true};
}

namespace {

bool exemptPath(std::string_view path) {
  std::string p = asciiLower(path);
  // With one kind of slash the list below serves Windows paths too: "C:\App\Tests\a.c" becomes
  // "c:/app/tests/a.c" and matches "/tests/".
  std::replace(p.begin(), p.end(), '\\', '/');
  for (std::string_view part : {"/test/", "/tests/", "/testdata/", "/spec/", "/fixture", "/__tests__/", "/example",
                                "/sample", "/demo/", "/benchmark", "/vendor/", "self_test", "selftest", "test_data",
                                "testvec", "test_vec", "_kat", "kat_", "known_answer", "vectors"})
    if (p.find(part) != std::string::npos) return true;
  const std::string_view base = baseName(p);
  for (std::string_view name : {"cacerts", "cert.pem", "cacert.crt", "cacert.pem", "certdata.txt", "ca-bundle.crt",
                                "ca-bundle.pem", "ca-certificates.crt"})
    if (base == name) return true;
  for (std::string_view end : {"_test.go", ".test.js", "_test.py", "spec.js"})
    if (base.ends_with(end)) return true;
  return false;
}

}  // namespace

bool trustExempt(std::string_view path) {
  // Two rules of a text ask in turn about its one path.
  thread_local std::string last;
  // The memory is per thread, so it needs no lock. known tells a fresh start from a remembered
  // empty path, which would otherwise equal last before anything was worked out.
  thread_local bool known = false, exempt = false;
  if (!known || path != last) {
    exempt = exemptPath(path);
    last.assign(path);
    known = true;
  }
  return exempt;
}

std::vector<std::string> trustAnchors(std::string_view path, std::string_view data) {
  if (trustExempt(path)) return {};
  const anchorRules& r = A();
  std::map<std::string, std::string> anchors;
  // Each block, pin and key needs its word; the screen has looked for
  // them already, so the words are looked for only where it may have
  // found one.
  auto holds = [&data](std::string_view lit) { return holdsText(data, lit); };
  if (r.pem.MayMatch(data) && holds("-----BEGIN "))
  for (const auto& m : r.pem.FindAllSubmatch(data)) {
    std::string label(m[1]);
    // Spaces in the label become hyphens and its letters lower case, so "A B" is filed as
    // "pem/a-b".
    std::replace(label.begin(), label.end(), ' ', '-');
    anchors["pem/" + asciiLower(label)] = digest(withoutSpace(m[2]));
  }
  if (r.pin.MayMatch(data) && (holds("pin-sha256") || holds("sha256/")))
    for (const auto& m : r.pin.FindAllSubmatch(data)) anchors["pin"] = digest(m[1]);
  if (r.ssh.MayMatch(data) && (holds("ssh-") || holds("ecdsa-sha2-nistp")))
    for (const auto& m : r.ssh.FindAllSubmatch(data)) anchors["ssh/" + std::string(m[1])] = digest(m[2]);
  // The trust words are looked for only where a key constant may stand.
  if ((r.embedded.MayMatch(data) || r.hexKey.MayMatch(data)) && (r.context.Match(data) || r.context.Match(path))) {
    for (const auto& m : r.embedded.FindAllSubmatch(data))
      anchors["const/" + std::string(m[1])] = digest(withoutSpace(m[2]));
    // Hex digits are lower-cased before hashing, so "AB12" and "ab12" count as the same key.
    for (const auto& m : r.hexKey.FindAllSubmatch(data))
      anchors["hex/" + std::string(m[1])] = digest(asciiLower(m[2]));
  }
  std::vector<std::string> out;
  for (const auto& [kind, d] : anchors) out.push_back("trust-anchor:" + kind + "=" + d);
  // The map's order isn't yet that of the finished strings: the kind "const/a" comes before
  // "const/a1", but "1" sorts before "=", so "const/a1=" has to precede "const/a=".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detect
