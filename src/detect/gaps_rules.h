// Source-code rules: powers that come from how code is arranged rather than
// from a word being present (hidden-word gates, outside input reaching a
// command runner, built-in second passwords, self-granted privileges,
// endless loops), plus the toolchain version a pin file asks for. The
// reverse-shell, secret-reading, trust-anchor and decoded-run rules have
// their own files; gapCaps runs all ten.
#ifndef KELT_DETECT_GAPS_RULES_H_
#define KELT_DETECT_GAPS_RULES_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace detect {

// Every rule in its fixed order, each adding at most one string (the trust
// anchors one per kind). data is 1 byte to 8 MiB.
std::vector<std::string> gapCaps(std::string_view path, std::string_view data);

std::vector<std::string> magicGateCaps(std::string_view path, std::string_view data);
std::vector<std::string> inputExecCaps(std::string_view path, std::string_view data);
std::vector<std::string> authBypassCaps(std::string_view path, std::string_view data);
std::vector<std::string> privAssignCaps(std::string_view path, std::string_view data);
// A loop in prose (a documentation file, a comment line or a Python
// docstring) is a mention and gives nothing.
std::vector<std::string> runawayLoopCaps(std::string_view path, std::string_view data);
inline std::vector<std::string> runawayLoopCaps(std::string_view data) { return runawayLoopCaps("", data); }
// "toolchain-pin:" + the pin file's lower-case base name + "/" + major *
// 1000 + minor, or nothing.
std::vector<std::string> toolchainPinCap(std::string_view path, std::string_view data);

// Path tests on the final extension (ASCII capitals lowered).
std::string pathExt(std::string_view path);
bool isNativeSource(std::string_view path);
bool isJSFile(std::string_view path);
bool isPyFile(std::string_view path);
// A test's file: under a tests/, test/, testsuite/, __tests__/ or testing/
// folder, or named as test runners find them (test_x.py, x_test.go,
// x.test.js, x.spec.ts).
bool testFilePath(std::string_view path);
// inv::isDoc, kept for the last path asked on this thread: the rules of a
// text each ask it of the same path, and its globs cost more than a rule's
// gate.
bool isDocPath(std::string_view path);

// Context for the rules that tell code from prose: whether the line holding
// pos is a comment line (its first text is a comment sign of one of the
// usual languages), and the stretches of a text inside triple-quoted
// strings (Python docstrings, mostly) as start and end offsets.
bool inCommentLine(std::string_view data, size_t pos);
std::vector<std::pair<size_t, size_t>> tripleQuoted(std::string_view data);
// Whether the name assigned at the "=" at eq holds documentation (an
// Ansible module's EXAMPLES and DOCUMENTATION, __doc__, a usage or help
// text), judged by whole parts of the name: a helper_code holds code.
bool documentationNameAt(std::string_view data, size_t eq);
// Either of the above at pos; quoted caches the stretches of one text.
bool mentionAt(std::string_view path, std::string_view data, size_t pos,
               std::optional<std::vector<std::pair<size_t, size_t>>>& quoted);

}  // namespace detect

#endif  // KELT_DETECT_GAPS_RULES_H_
