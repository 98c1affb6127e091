// The team key, its public record, the fleet folder, join tokens and the
// join proof, and the owner-only write every secret goes through.
#include "fleet/team.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fleet/token.h"
#include "fleet_fixture.h"
#include "platform/crypto.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using fleettest::FleetWorld;
using fleettest::TempDir;
using kelttest::modeOf;
using kelttest::readText;
using kelttest::writeText;

// Spelled out here rather than asked of TeamPath, so the expected paths in these tests stand apart
// from the code they check.
std::string homeKelt(const FleetWorld& w) { return w.places.home + "/.kelt"; }

TEST(TeamKey, NewTeamFillsEveryField) {
  FleetWorld w;
  // A name of nothing but blanks counts as no name and falls back to "fleet"; blanks around a real
  // name are cut off.
  Team t = NewTeam("  \t ").value();
  EXPECT_EQ(t.Name, "fleet");
  EXPECT_EQ(NewTeam("  ops  ")->Name, "ops");
  // Padded base64 turns 3 bytes into 4 characters: the 32-byte public key fills 11 groups, 44
  // characters, and the 64-byte private key 22 groups, 88 characters.
  ASSERT_EQ(t.Pub.size(), 44u);
  ASSERT_EQ(t.Priv.size(), 88u);
  const std::string pub = *platform::Base64Decode(t.Pub, platform::kStdBase64);
  const std::string priv = t.privateKey().value();
  EXPECT_EQ(priv.substr(32), pub) << "the private key is the seed, then the public key";
  // The id hashes the raw key bytes, not their base64 text, and keeps the first 16 hex digits,
  // which is 8 bytes of the digest.
  EXPECT_EQ(t.ID, platform::Sha256Hex(pub).substr(0, 16));
  EXPECT_EQ(t.Made, w.now);
  // The same name twice still gives two different keys, so the name has no say in the key.
  EXPECT_NE(NewTeam("ops")->Pub, t.Pub);
}

TEST(TeamKey, IsKeptOwnerOnlyAndReadsBack) {
  FleetWorld w;
  // Other parts of the program make the folder open to all first.
  fs::create_directories(homeKelt(w));
  // Set outright because the mode create_directories leaves depends on the umask. Starting from
  // 0755 makes the 0700 check below show that SaveTeam tightens a folder that already exists.
  chmod(homeKelt(w).c_str(), 0755);
  Team t = NewTeam("ops").value();
  ASSERT_TRUE(SaveTeam(t));
  const std::string path = homeKelt(w) + "/team.json";
  EXPECT_EQ(TeamPath().value(), path);
  // The whole text is compared, so field order, two-space indent and the closing newline are all
  // pinned, not just the values.
  EXPECT_EQ(readText(path), "{\n  \"id\": \"" + t.ID + "\",\n  \"name\": \"ops\",\n  \"pub\": \"" + t.Pub +
                                "\",\n  \"priv\": \"" + t.Priv + "\",\n  \"made\": \"2026-03-05T10:00:00Z\"\n}\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(homeKelt(w)), 0700u);
  // The write goes through a ".new" file beside the target; a leftover would be a second copy of
  // the private key.
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_EQ(LoadTeam().value(), t);
}

TEST(TeamKey, LoadSaysWhatIsWrongWithTheFile) {
  FleetWorld w;
  // Checked before any file is written: a missing key gets advice on what to run, not the "not
  // readable" text of a damaged one.
  EXPECT_EQ(LoadTeam().error().message(), "no team key here. Run 'kelt team init' on the machine you manage from");
  fs::create_directories(homeKelt(w));
  const std::string path = homeKelt(w) + "/team.json";
  // A public key of the right length, so that the "no priv" case fails for its missing private key
  // alone.
  const std::string pub = platform::Base64Encode(std::string(32, 'p'));
  // Each row fills one of the two errors. LoadTeam refuses text it cannot parse or that has no
  // key, while the length and base64 of the key come to light in privateKey(). The sizes 63 and 65
  // sit on either side of the right 64, and the "PRIV" row gets as far as its length error because
  // field names match whatever their case.
  const struct {
    const char* name;
    std::string text;
    std::string load_error;    // of LoadTeam, empty when it loads
    std::string key_error;     // of privateKey, when it loads
  } cases[] = {
      {"not JSON", "{", "the team key file is not readable: unexpected end of JSON input", ""},
      {"wrong kind", R"({"priv": 5})", "the team key file is not readable: ", ""},
      {"no priv", R"({"id":"x","pub":")" + pub + R"("})", "the team key file holds no key", ""},
      {"priv of 63 bytes", R"({"priv":")" + platform::Base64Encode(std::string(63, 'k')) + R"("})", "",
       "the team key is the wrong length"},
      {"priv of 65 bytes", R"({"PRIV":")" + platform::Base64Encode(std::string(65, 'k')) + R"("})", "",
       "the team key is the wrong length"},
      {"priv not base64", R"({"priv":"not base64!"})", "", "the team key is not readable: illegal base64 data"},
  };
  for (const auto& c : cases) {
    writeText(path, c.text);
    auto t = LoadTeam();
    if (!c.load_error.empty()) {
      ASSERT_FALSE(t) << c.name;
      // A prefix is enough here: for the wrong kind of value the row stops where the parser's own
      // wording begins.
      EXPECT_TRUE(t.error().message().starts_with(c.load_error)) << c.name << ": " << t.error().message();
      continue;
    }
    ASSERT_TRUE(t) << c.name << ": " << t.error().message();
    EXPECT_EQ(t->privateKey().error().message(), c.key_error) << c.name;
  }
  // One byte either side of the 32 a public key must have.
  for (size_t n : {31u, 33u}) {
    TeamPublic p{"x", "n", platform::Base64Encode(std::string(n, 'p'))};
    EXPECT_EQ(p.publicKey().error().message(), "the team key is the wrong length") << n;
  }
}

TEST(FleetFolder, IsMadeOpenAndHoldsThePublicRecordOnly) {
  FleetWorld w;
  // The path is trimmed before it is judged, so a blank one is refused as not set, even when asked
  // to make the folder.
  EXPECT_EQ(Dir(" \n", true).error().message(), "no fleet folder set");
  EXPECT_EQ(ReadTeamPublic(w.shared).error().message(),
            w.fleetDir() + " holds no fleet. Run 'kelt team init' and point it here");
  Team t = NewTeam("ops").value();
  // The blanks around the path must be trimmed here too, or the record would not land in the
  // w.fleetDir() read below.
  ASSERT_TRUE(PublishTeam(" " + w.shared + " ", t));
  EXPECT_EQ(modeOf(w.fleetDir()), 0755u);
  const std::string record = w.fleetDir() + "/team.json";
  // The same fields as the private file but without "priv", which is why the 0644 mode checked
  // next can let other accounts read it.
  EXPECT_EQ(readText(record), "{\n  \"id\": \"" + t.ID + "\",\n  \"name\": \"ops\",\n  \"pub\": \"" + t.Pub +
                                  "\",\n  \"made\": \"2026-03-05T10:00:00Z\"\n}\n");
  EXPECT_EQ(modeOf(record), 0644u);
  EXPECT_EQ(ReadTeamPublic(w.shared).value(), t.Public());

  // An array is sound JSON but not a record, so it must be refused rather than read as a team with
  // empty fields.
  writeText(record, "[]");
  EXPECT_TRUE(ReadTeamPublic(w.shared).error().message().starts_with("the fleet's team file is not readable: "));

  // A record planted as a link is never written through.
  writeText(w.root / "victim", "keep");
  // create_symlink fails if the name is taken, so the real record has to go first.
  fs::remove(record);
  fs::create_symlink(w.root / "victim", record);
  // Publishing refuses a link outright, unlike writeFilePrivate, which puts a real file in the
  // link's place.
  EXPECT_FALSE(PublishTeam(w.shared, t));
  EXPECT_EQ(readText(w.root / "victim"), "keep");

  // A plain file stands where the shared folder should be, so no "fleet" folder can be made inside
  // it. The system's own reason follows the checked prefix and is left open.
  writeText(w.root / "plain", "");
  auto d = Dir(w.root / "plain", true);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("cannot make " + (w.root / "plain/fleet") + ": mkdir "))
      << d.error().message();
}

TEST(FleetFolder, TeamRecordMustCarryItsOwnAndOurKey) {
  FleetWorld w;
  Team mine = NewTeam("ops").value();
  // Both teams are called "ops", so nothing but the keys and the ids made from them can tell the
  // two apart.
  Team other = NewTeam("ops").value();
  const std::string pub = *mine.Public().publicKey();
  // With nullptr there is no key of our own to compare, which leaves the check that the record's
  // id fits its key. Passing &mine adds the comparison with this machine's key.
  EXPECT_EQ(TrustedTeamKey(mine.Public(), w.shared, nullptr).value(), pub);
  EXPECT_EQ(TrustedTeamKey(mine.Public(), w.shared, &mine).value(), pub);

  TeamPublic swapped = mine.Public();
  swapped.Pub = other.Pub;  // the id kept, the key replaced
  auto e = TrustedTeamKey(swapped, w.shared, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "the fleet's team file in " + w.shared +
                                     " does not match its own key. Run 'kelt team init --to " + w.shared +
                                     "' on the machine you manage from");
  // This record agrees with itself, so it gets past the id check and fails on the comparison with
  // mine, as the different message shows.
  e = TrustedTeamKey(other.Public(), w.shared, &mine);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "the fleet's team file in " + w.shared +
                                     " holds another key than this machine's team key. Run 'kelt team init --to " +
                                     w.shared + "' on the machine you manage from");
}

TEST(PrivateWrite, ReplacesWholeAndNeverWritesThroughALink) {
  TempDir d("kelt-private");
  const std::string path = d / "secret.json";
  writeText(d / "victim", "keep");

  // A stale ".new" planted as a link to another file.
  fs::create_symlink(d / "victim", path + ".new");
  // Opening the planted name and writing through it would put the secret into victim. The content
  // and mode checks below show that a fresh file took its place.
  ASSERT_TRUE(writeFilePrivate(path, "one\n"));
  EXPECT_EQ(readText(path), "one\n");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(readText(d / "victim"), "keep");
  // symlink_status looks at the name itself, so a link left behind would count even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".new")));

  // The path itself a link: the link is replaced, its target left alone.
  fs::remove(path);
  fs::create_symlink(d / "victim", path);
  ASSERT_TRUE(writeFilePrivate(path, "two\n"));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(readText(path), "two\n");
  EXPECT_EQ(readText(d / "victim"), "keep");

  // A failed rename leaves what was there and no ".new".
  fs::create_directories(d / "busy/inside");
  // A file cannot be renamed onto a folder, so the last step of the write fails. The error has to
  // reach the caller, and the temporary file has to be removed on this path as well.
  EXPECT_FALSE(writeFilePrivate(d / "busy", "three\n"));
  EXPECT_TRUE(fs::is_directory(d / "busy/inside"));
  EXPECT_FALSE(fs::exists(d / "busy.new"));
}

TEST(JoinToken, IsMadeOfRandomIdAndSecret) {
  FleetWorld w;
  Token t = NewToken(Duration{30 * 24 * kHour}, true, "  for the web tier ").value();
  EXPECT_EQ(t.ID.size(), 12u);
  EXPECT_EQ(t.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The 32 random bytes are 256 bits; at 6 bits a character and without padding that makes 43
  // characters.
  ASSERT_EQ(t.Secret.size(), 43u);
  EXPECT_EQ(platform::Base64Decode(t.Secret, platform::kRawURLBase64)->size(), 32u);
  EXPECT_EQ(t.Made, w.now);
  EXPECT_EQ(t.Expires.unix_nanos - t.Made.unix_nanos, 30 * 24 * kHour);
  EXPECT_TRUE(t.Once);
  EXPECT_EQ(t.Note, "for the web tier");
  EXPECT_EQ(t.String(), t.ID + "." + t.Secret);
  // 12 characters of id, the dot and 43 of secret make 56.
  EXPECT_EQ(t.String().size(), 56u);
  // A validity past the end of time stops there rather than wrapping.
  EXPECT_EQ(NewToken(Duration{INT64_MAX}, false, "")->Expires.unix_nanos, INT64_MAX);
}

TEST(JoinToken, TextsOfTheWrongShape) {
  // The split is at the first dot, so later dots stay in the secret, and blanks around the whole
  // text are dropped.
  auto p = ParseToken("  abc.def.ghi \n").value();
  EXPECT_EQ(p.id, "abc");
  EXPECT_EQ(p.secret, "def.ghi");
  // Both halves need text. Trimming turns " . " into a lone dot with nothing on either side.
  for (const char* bad : {"abc", "a.", ".b", "  ", "", " . "}) {
    auto e = ParseToken(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message(), "that join token is not in the right shape") << bad;
  }
}

TEST(JoinToken, ListFileKeepsNoListApartFromAnEmptyOne) {
  FleetWorld w;
  // value() opens the result and the "!" then tests the optional inside it, so a missing file is a
  // success without a list, not an error.
  EXPECT_FALSE(LoadTokens().value()) << "no file is no list";
  const std::string path = homeKelt(w) + "/team-tokens.json";
  fs::create_directories(homeKelt(w));
  writeText(path, "[]\n");
  ASSERT_TRUE(LoadTokens().value());
  EXPECT_TRUE(LoadTokens().value()->empty());
  // A JSON null reads the same as no file, while "[]" above is a list that happens to be empty.
  writeText(path, "null");
  EXPECT_FALSE(LoadTokens().value());
  writeText(path, "{}");
  EXPECT_TRUE(LoadTokens().error().message().starts_with("the token file is not readable: "));

  Token a = NewToken(Duration{kHour}, false, "").value();
  // One nanosecond on the clock gives b different times from a, and shows that the file keeps full
  // precision: b's times end in .000000001Z.
  w.pass(1);
  Token b = NewToken(Duration{kHour}, true, "web").value();
  ASSERT_TRUE(SaveTokens({a, b}));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(LoadTokens().value(), (std::vector<Token>{a, b}));
  // Token a has neither "once" nor "note" in the file because false and empty values are left out;
  // b has both set and shows them.
  EXPECT_EQ(readText(path), "[\n  {\n    \"id\": \"" + a.ID + "\",\n    \"secret\": \"" + a.Secret +
                                "\",\n    \"expires\": \"2026-03-05T11:00:00Z\",\n    \"made\": "
                                "\"2026-03-05T10:00:00Z\"\n  },\n  {\n    \"id\": \"" +
                                b.ID + "\",\n    \"secret\": \"" + b.Secret +
                                "\",\n    \"once\": true,\n    \"expires\": \"2026-03-05T11:00:00.000000001Z\",\n"
                                "    \"made\": \"2026-03-05T10:00:00.000000001Z\",\n    \"note\": \"web\"\n  }\n]\n");
  // The counterpart of reading: no list is written as null, which LoadTokens turned back into no
  // list above.
  EXPECT_EQ(TokensJSON(std::nullopt), "null\n");
}

TEST(JoinProof, IsTheHMACOfTheLabelledMessage) {
  if (!fleettest::haveOpenssl()) GTEST_SKIP() << "no openssl command";
  TempDir d("kelt-proof");
  const std::string secret_bytes(32, '\x5a');
  const std::string secret = platform::Base64Encode(secret_bytes, platform::kRawURLBase64);
  const std::string key_text = platform::Base64Encode(std::string(32, 'k'));
  // Zero bytes separate the parts, so moving a character from one part to the next changes the
  // message. They are added as chars because the literal "\0" would append nothing.
  const std::string message = std::string(kJoinLabel) + '\0' + "a1b2c3d4e5f6" + '\0' + "m1" + '\0' + key_text;
  ASSERT_EQ(kJoinLabel.size(), 9u);

  std::string proof = joinProof("a1b2c3d4e5f6", secret, "m1", key_text);
  // 12 characters of id, a colon and the 32-byte MAC as 43 characters of unpadded base64 make 56,
  // so the MAC starts at 13. It uses the standard alphabet, while the secret uses the URL one.
  ASSERT_EQ(proof.size(), 56u);
  ASSERT_TRUE(proof.starts_with("a1b2c3d4e5f6:"));
  auto mac = platform::Base64Decode(proof.substr(13), platform::kRawStdBase64);
  ASSERT_TRUE(mac);
  EXPECT_EQ(platform::HexEncode(*mac), fleettest::opensslHmacHex(d.path, secret_bytes, message));

  // A secret that is not base64 is its own key.
  proof = joinProof("a1b2c3d4e5f6", "not*base64", "m1", key_text);
  // The "*" cannot be decoded, so the text's own bytes serve as the HMAC key instead of the proof
  // failing.
  mac = platform::Base64Decode(proof.substr(13), platform::kRawStdBase64);
  EXPECT_EQ(platform::HexEncode(*mac), fleettest::opensslHmacHex(d.path, "not*base64", message));
}

TEST(JoinProof, CheckTakesTheFirstTokenWithItsIdAndTheTimeWindow) {
  const platform::Time made = fleettest::at("2026-03-01T00:00:00Z");
  const platform::Time expires = fleettest::at("2026-03-31T00:00:00Z");
  // The reading takes place ten days after the token ran out, yet the matching case passes: expiry
  // is judged against the time of the join, not the time of reading.
  const platform::Time now = fleettest::at("2026-04-10T00:00:00Z");
  Token good{"a1b2c3d4e5f6", platform::Base64Encode(std::string(32, 's'), platform::kRawURLBase64), false, expires,
             made, ""};
  // Same id, different secret. Placed ahead of good it ends the search, so a proof that the second
  // token would match is still turned down.
  Token other = good;
  other.Secret = platform::Base64Encode(std::string(32, 't'), platform::kRawURLBase64);
  const std::string key = platform::Base64Encode(std::string(32, 'k'));
  const std::string proof = joinProof(good.ID, good.Secret, "m1", key);
  const platform::Time mid = fleettest::at("2026-03-05T00:00:00Z");
  Token lasting = good;  // no expiry: only the reading bounds its dates
  lasting.Expires = store::ZeroTime();
  // Both edges are inclusive: expiry itself passes and one nanosecond later fails. An hour of
  // slack is allowed before issue and after the reading, and one nanosecond beyond it fails too.
  // The changed MAC ends in "B" if it ended in "A", so the altered text differs whatever the proof
  // was.
  const struct {
    const char* name;
    std::string proof;
    std::vector<Token> tokens;
    platform::Time when;
    bool invited;
  } cases[] = {
      {"matching", proof, {good}, mid, true},
      {"no colon", "a1b2c3d4e5f6", {good}, mid, false},
      {"unknown id", "ffffffffffff" + proof.substr(12), {good}, mid, false},
      {"mac one character short", proof.substr(0, proof.size() - 1), {good}, mid, false},
      {"mac changed", proof.substr(0, proof.size() - 1) + (proof.back() == 'A' ? "B" : "A"), {good}, mid, false},
      {"exactly at expiry", proof, {good}, expires, true},
      {"just after expiry", proof, {good}, fleettest::plus(expires, 1), false},
      {"an hour before issue", proof, {good}, fleettest::plus(made, -kHour), true},
      {"more than an hour before issue", proof, {good}, fleettest::plus(made, -kHour - 1), false},
      {"an hour after the reading", proof, {lasting}, fleettest::plus(now, kHour), true},
      {"more than an hour after the reading", proof, {lasting}, fleettest::plus(now, kHour + 1), false},
      {"first token with the id decides", proof, {other, good}, mid, false},
  };
  for (const auto& c : cases) {
    const Token* t = checkJoin(c.proof, "m1", key, c.tokens, c.when, now);
    EXPECT_EQ(t != nullptr, c.invited) << c.name;
  }
  // Everything but the machine id is as in the matching case, so the refusal comes from the id
  // alone.
  EXPECT_FALSE(checkJoin(proof, "m2", key, {good}, mid, now)) << "the proof binds the machine id";
}

}  // namespace
}  // namespace fleet
