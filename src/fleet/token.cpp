/*
 * Issues join tokens, stores them as a JSON list and checks the proofs that machines derive from
 * them. A token's text is split by ParseToken, joinProof turns its parts into a keyed hash bound
 * to one machine, and checkJoin recomputes that hash from the stored token. Both sides must build
 * the message identically, so a change in joinProof invalidates proofs already written. SaveTokens
 * replaces the whole list, so tokens that are to be kept must be in the vector passed to it.
 */
#include "fleet/token.h"

#include <string>

#include "fleet/team.h"
#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/digest.h"
#include "platform/fileio.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace fleet {
namespace json = platform::json;
using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;
using platform::Time;

namespace {

constexpr json::FieldSpec<Token> kTokenFields[] = {
    json::Field<&Token::ID>("id"),
    json::Field<&Token::Secret>("secret"),
    json::Field<&Token::Once>("once"),
    store::TimeField<&Token::Expires>("expires"),
    store::TimeField<&Token::Made>("made"),
    json::Field<&Token::Note>("note"),
};

// How far an enrolment's own date may stray from the token's issue and
// from the reading: clocks of machines disagree, but not by days.
constexpr int64_t kClockSlack = kHour;

}  // namespace

// Found by the list reader through the token's namespace.
Status Read(const json::Value& v, Token& out, json::Where& w) {
  return json::ReadObject(v, out, kTokenFields, "Token", w);
}

Result<Token> NewToken(Duration validity, bool once, std::string_view note) {
  auto secret = platform::RandomBytes(32);
  if (!secret) return std::unexpected(secret.error());
  auto id = platform::RandomBytes(6);
  if (!id) return std::unexpected(id.error());
  Token t;
  t.ID = platform::HexEncode(*id);
  // This alphabet has no dot, and the id is hex, so the dot that joins them in the token text is
  // the only one.
  t.Secret = platform::Base64Encode(*secret, platform::kRawURLBase64);
  t.Once = once;
  t.Made = clockNow();
  // A sum that wrapped around would turn a very long validity into an expiry in the past.
  t.Expires = Time{addSaturating(t.Made.unix_nanos, validity.nanos), 0};
  t.Note = std::string(platform::utf8::TrimSpace(note));
  return t;
}

Result<TokenParts> ParseToken(std::string_view text) {
  std::string_view t = platform::utf8::TrimSpace(text);
  size_t dot = t.find('.');
  // Both parts must be non-empty: "ab12.xyz" gives "ab12" and "xyz", while "ab12." has its dot at
  // 4 of 5 characters and is refused. Only the shape is checked here, not whether such a token
  // exists.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == t.size()) {
    return Fail("that join token is not in the right shape");
  }
  return TokenParts{std::string(t.substr(0, dot)), std::string(t.substr(dot + 1))};
}

Result<std::string> TokensPath() {
  auto dir = userDir();
  if (!dir) return dir;
  return platform::paths::Join({*dir, "team-tokens.json"});
}

Result<TokenList> LoadTokens() {
  auto path = TokensPath();
  if (!path) return std::unexpected(path.error());
  auto text = platform::ReadBoundedFile(*path, kMaxTokenFile);
  if (!text) {
    if (text.error().IsNotExist()) return TokenList{};
    return std::unexpected(text.error());
  }
  auto doc = json::Parse(std::move(*text));
  if (!doc) return Fail(Error::Wrap("the token file is not readable", doc.error()));
  // null is no list, as a missing file is; [] is a list with nothing in it.
  if (doc->root().is_null()) return TokenList{};
  std::vector<Token> list;
  json::Where w;
  if (auto s = json::Read(doc->root(), list, w); !s) {
    return Fail(Error::Wrap("the token file is not readable", s.error()));
  }
  return TokenList{std::move(list)};
}

std::string TokensJSON(const TokenList& list) {
  json::Writer w;
  if (!list) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Token& t : *list) {
      w.BeginObject();
      w.Member("id", t.ID);
      w.Member("secret", t.Secret);
      // False and empty values are left out; a token read back without them keeps the defaults of
      // Token.
      if (t.Once) w.Member("once", true);
      store::WriteTime(w, "expires", t.Expires);
      store::WriteTime(w, "made", t.Made);
      if (!t.Note.empty()) w.Member("note", t.Note);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Newline();
  return w.Take();
}

Status SaveTokens(const std::vector<Token>& list) {
  auto path = TokensPath();
  if (!path) return std::unexpected(path.error());
  if (auto s = makeUserDir(platform::paths::Dir(*path)); !s) return s;
  // The vector becomes a list that is present even when empty, so this writes [] and never null.
  return writeFilePrivate(*path, TokensJSON(list));
}

std::string joinProof(std::string_view token_id, std::string_view secret, std::string_view machine_id,
                      std::string_view key_text) {
  auto decoded = platform::Base64Decode(secret, platform::kRawURLBase64);
  // A secret that does not decode is used as plain text instead of failing; both sides take the
  // same path and still agree.
  std::string key = decoded ? *decoded : std::string(secret);
  std::string message;
  message.reserve(kJoinLabel.size() + token_id.size() + machine_id.size() + key_text.size() + 3);
  // The zero bytes keep the fields apart; without them "ab" with "c" and "a" with "bc" would give
  // the same message and the same proof.
  message.append(kJoinLabel).push_back('\0');
  message.append(token_id).push_back('\0');
  message.append(machine_id).push_back('\0');
  message.append(key_text);
  std::string mac = platform::HmacSha256(key, message);
  return std::string(token_id) + ":" + platform::Base64Encode(mac, platform::kRawStdBase64);
}

// The result points into tokens, so it lasts only while that vector is unchanged. Once is not
// looked at here: a single-machine token matches each time, and limiting its use is left to the
// caller.
const Token* checkJoin(std::string_view proof, std::string_view machine_id, std::string_view key_text,
                       const std::vector<Token>& tokens, const Time& when, const Time& now) {
  size_t colon = proof.find(':');
  if (colon == std::string_view::npos) return nullptr;
  std::string_view id = proof.substr(0, colon);
  const Token* token = nullptr;
  for (const Token& t : tokens) {
    // The first token with this id decides; a later duplicate is not tried, even if its secret
    // would match.
    if (t.ID == id) {
      token = &t;
      break;
    }
  }
  if (token == nullptr) return nullptr;
  // The expiry moment itself still counts as valid, and a zero Expires means no limit.
  if (!store::IsZero(token->Expires) && when.unix_nanos > token->Expires.unix_nanos) return nullptr;
  // For a token made at 10:00, an enrolment dated 09:00 passes and one dated 08:59 does not.
  if (!store::IsZero(token->Made) && when.unix_nanos < addSaturating(token->Made.unix_nanos, -kClockSlack)) {
    return nullptr;
  }
  if (when.unix_nanos > addSaturating(now.unix_nanos, kClockSlack)) return nullptr;
  std::string want = joinProof(token->ID, token->Secret, machine_id, key_text);
  // The matched id equals the text before the proof's first colon, so it holds no colon itself and
  // both texts are cut at the same place.
  std::string_view want_mac = std::string_view(want).substr(want.find(':') + 1);
  // The time this comparison takes does not tell how much of a wrong proof was right.
  if (!platform::ConstantTimeEqual(want_mac, proof.substr(colon + 1))) return nullptr;
  return token;
}

}  // namespace fleet
