// Join tokens: what the manager hands to a machine so that its enrolment
// line can prove the manager invited it, without the token's secret ever
// being written into a line.
#ifndef KELT_FLEET_TOKEN_H_
#define KELT_FLEET_TOKEN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/line.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "store/store.h"

namespace fleet {

// One issued join token, an element of the token list.
struct Token {
  std::string ID;      // 12 hex digits of random bytes
  std::string Secret;  // 32 random bytes, URL-safe base64 without padding
  bool Once = false;   // for a single machine
  platform::Time Expires = store::ZeroTime();
  platform::Time Made = store::ZeroTime();
  std::string Note;

  // The text a machine enrols with: id "." secret.
  std::string String() const { return ID + "." + Secret; }
  bool operator==(const Token&) const = default;
};

// The token list; none when there is no token file, which is not the same
// as an empty list.
using TokenList = std::optional<std::vector<Token>>;

// A new token valid for the span from now.
platform::Result<Token> NewToken(Duration validity, bool once, std::string_view note);
// The id and secret of a token text.
struct TokenParts {
  std::string id, secret;
};
platform::Result<TokenParts> ParseToken(std::string_view text);

// <home>/.kelt/team-tokens.json.
platform::Result<std::string> TokensPath();
platform::Result<TokenList> LoadTokens();
platform::Status SaveTokens(const std::vector<Token>& list);
// The token list as its file holds it (also what "team list --json" prints):
// indented JSON, null for no list.
std::string TokensJSON(const TokenList& list);

// ---- shared by this library's files

// The label that begins every join proof's message, the same on the
// enrolling and the checking side.
inline constexpr std::string_view kJoinLabel = "kelt-join";
// The largest token list read: a token is about 200 bytes, so this holds
// tens of thousands of them.
inline constexpr size_t kMaxTokenFile = size_t{16} << 20;

// The join proof an enrolment line carries: the token id, ":" and the
// HMAC-SHA-256 of the machine's id and key text under the token secret.
std::string joinProof(std::string_view token_id, std::string_view secret, std::string_view machine_id,
                      std::string_view key_text);

// The token of the list that invited an enrolment, or null. An enrolment
// is invited when its proof matches a token's, it is dated no later than
// the token's expiry, and, since the date is the machine's own word, no
// more than an hour before the token was issued or after now.
const Token* checkJoin(std::string_view proof, std::string_view machine_id, std::string_view key_text,
                       const std::vector<Token>& tokens, const platform::Time& when, const platform::Time& now);

}  // namespace fleet

#endif  // KELT_FLEET_TOKEN_H_
