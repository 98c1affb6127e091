// The line format: the canonical bytes each kind of line is written as,
// and that parsing any written line and writing it again gives the same
// bytes, which is what every signature check rests on.
#include "fleet/line.h"

#include <gtest/gtest.h>

#include <string>

namespace fleet {
namespace {

// Pins down the text form of fleet lines by writing hand-built lines, comparing them with expected
// bytes, then parsing and writing them again. Signatures are made over this text with the sig
// value emptied, so one changed byte in key order, escaping or number form would make old lines
// fail their check. The later tests cover what the parser lets through and what it refuses, how
// durations are read and written, and arithmetic that stops at the ends of the 64-bit range.
platform::Time at(const char* text) { return platform::ParseRFC3339(text).value(); }

// Fills in what each kind shares; the tests then overwrite what differs. The fixed signature "S"
// keeps the expected texts constant, and no real signing takes place.
Line base(std::string_view kind) {
  Line l;
  l.Format = kFormat;
  l.FormatVersion = kFormatVersion;
  l.Kind = kind;
  l.Team = "0123456789abcdef";
  l.ID = "m1";
  l.Seq = 2;
  l.When = at("2026-03-05T10:00:00Z");
  l.Sig = "S";
  return l;
}

TEST(Line, EachKindIsWrittenInItsCanonicalBytes) {
  Line enrol = base(kEnroll);
  enrol.Name = "web-1";
  enrol.Seq = 1;
  enrol.Key = "K=";
  enrol.Join = "a1:b2";
  enrol.Every.nanos = 24 * kHour;

  Line run = base(kRun);
  run.Name = "web-1";
  run.Every.nanos = 12 * kHour;
  run.Prev = "P";
  // A single nanosecond must survive as all nine decimals, while whole seconds are written without
  // a fraction.
  run.When = at("2026-03-05T10:00:00.000000001Z");
  // The three findings tell apart a filled list of powers, an absent one written as null, and an
  // empty one written as []. Reading back must keep the last two distinct.
  run.Run = RunBody{"/srv/app", "gained", 2,
                    {{"a<b&c>d", std::vector<std::string>{"fetch", "exec"}},
                     {"line\xE2\x80\xA8sep\x01\t", std::nullopt},
                     {"empty", std::vector<std::string>{}}},
                    {},
                    "0123456789abcdef",
                    1};

  Line quiet = base(kRun);
  quiet.Run = RunBody{"/x", "quiet", 0, {}, {}, "", 0};
  // 1500 nanoseconds is written as "1.5µs", with the micro sign as plain UTF-8 and not escaped.
  quiet.Every.nanos = 1500;

  Line ack = base(kAck);
  ack.ID = ack.Team;
  ack.Seq = 0;
  ack.Target = "m1";
  ack.About = 3;
  ack.By = "ann";
  ack.Note = "seen \"it\"";

  Line revoke = base(kRevoke);
  revoke.ID = revoke.Team;
  revoke.Seq = 0;
  revoke.Target = "m1";
  // The offset stays as given: turning the time into UTC would be the same moment but different
  // signed bytes.
  revoke.When = at("2026-03-05T12:30:00+02:00");

  // A name that is not UTF-8 is written as the reader will see it.
  Line latin = base(kRun);
  latin.Name = "caf\xE9";
  latin.Run = RunBody{"/d\xFF", "quiet", 0, {}, {}, "", 0};
  // Without this repair the line read back would hold U+FFFD where this one still has the stray
  // byte, and the equality check in the loop would fail.
  makeValid(latin);

  const struct {
    const char* name;
    const Line& line;
    std::string want;
  } cases[] = {
      {"enroll", enrol,
       R"({"format":"kelt-fleet","format_version":1,"kind":"enroll","team":"0123456789abcdef","id":"m1",)"
       R"("name":"web-1","seq":1,"when":"2026-03-05T10:00:00Z","key":"K=","join":"a1:b2","every":"24h0m0s",)"
       R"("sig":"S"})"},
      {"run with findings", run,
       R"({"format":"kelt-fleet","format_version":1,"kind":"run","team":"0123456789abcdef","id":"m1",)"
       R"("name":"web-1","seq":2,"when":"2026-03-05T10:00:00.000000001Z","every":"12h0m0s","run":{)"
       R"("watched":"/srv/app","verdict":"gained","files":2,"gained":[)"
       R"({"path":"a\u003cb\u0026c\u003ed","powers":["fetch","exec"]},)"
       R"({"path":"line\u2028sep\u0001\t","powers":null},{"path":"empty","powers":[]}],)"
       R"("tool":"0123456789abcdef","exit":1},"prev":"P","sig":"S"})"},
      {"quiet run, every under a second", quiet,
       R"({"format":"kelt-fleet","format_version":1,"kind":"run","team":"0123456789abcdef","id":"m1",)"
       R"("seq":2,"when":"2026-03-05T10:00:00Z","every":"1.5µs","run":{"watched":"/x","verdict":"quiet",)"
       R"("files":0,"exit":0},"sig":"S"})"},
      {"ack", ack,
       R"({"format":"kelt-fleet","format_version":1,"kind":"ack","team":"0123456789abcdef",)"
       R"("id":"0123456789abcdef","seq":0,"when":"2026-03-05T10:00:00Z","target":"m1","about":3,"by":"ann",)"
       R"("note":"seen \"it\"","sig":"S"})"},
      {"revoke in another zone", revoke,
       R"({"format":"kelt-fleet","format_version":1,"kind":"revoke","team":"0123456789abcdef",)"
       R"("id":"0123456789abcdef","seq":0,"when":"2026-03-05T12:30:00+02:00","target":"m1","sig":"S"})"},
      {"not UTF-8", latin,
       "{\"format\":\"kelt-fleet\",\"format_version\":1,\"kind\":\"run\",\"team\":\"0123456789abcdef\","
       "\"id\":\"m1\",\"name\":\"caf\xEF\xBF\xBD\",\"seq\":2,\"when\":\"2026-03-05T10:00:00Z\",\"run\":{"
       "\"watched\":\"/d\xEF\xBF\xBD\",\"verdict\":\"quiet\",\"files\":0,\"exit\":0},\"sig\":\"S\"}"},
  };
  for (const auto& c : cases) {
    const std::string text = Marshal(c.line);
    EXPECT_EQ(text, c.want) << c.name;
    auto back = ParseLine(text);
    ASSERT_TRUE(back) << c.name << ": " << back.error().message();
    // Comparing the fields as well as the bytes catches a value that both writing and parsing
    // drop.
    EXPECT_EQ(*back, c.line) << c.name;
    EXPECT_EQ(Marshal(*back), text) << c.name;

    // The signed bytes are the written text with the signature emptied.
    std::string want_signed = text;
    // The searched text is 9 characters long, and the search runs from the end because sig is the
    // last key written. Only the value goes; the key stays with an empty string.
    want_signed.replace(want_signed.rfind(R"("sig":"S")"), 9, R"("sig":"")");
    EXPECT_EQ(signable(c.line), want_signed) << c.name;
  }
}

TEST(Line, BytesThatAreNotUTF8NeedTheWritersRepairToReadBack) {
  // The serialisation writes a stray byte as \ufffd, which reads back as a
  // real U+FFFD and so writes again differently; a writer that signed the
  // raw bytes would see its own line fail. makeValid is what prevents it.
  Line raw = base(kRun);
  raw.Name = "caf\xE9";
  const std::string text = Marshal(raw);
  EXPECT_NE(text.find(R"("name":"caf\ufffd")"), std::string::npos) << text;
  EXPECT_NE(Marshal(ParseLine(text).value()), text);
  Line fixed = raw;
  makeValid(fixed);
  EXPECT_EQ(Marshal(ParseLine(Marshal(fixed)).value()), Marshal(fixed));
}

TEST(Line, ReadingIsForgivingAboutKeysAndStrictAboutKinds) {
  // Keys match in any letter case, the unknown "extra" is skipped, and a bare number for every is
  // taken as nanoseconds, here one hour. Written again, the line takes its canonical form, with
  // every as text.
  auto l = ParseLine(R"({"FORMAT":"kelt-fleet","Format_Version":1,"kind":"run","extra":[1,2],)"
                     R"("run":{"Watched":"/w","gained":[{"path":"p"}]},"every":3600000000000,"seq":4})");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->Format, "kelt-fleet");
  EXPECT_EQ(l->Seq, 4);
  EXPECT_EQ(l->Every.nanos, kHour);
  ASSERT_TRUE(l->Run);
  EXPECT_EQ(l->Run->Watched, "/w");
  ASSERT_EQ(l->Run->Gained.size(), 1u);
  EXPECT_FALSE(l->Run->Gained[0].Powers) << "a missing list of powers is no list";
  EXPECT_NE(Marshal(*l).find(R"("every":"1h0m0s")"), std::string::npos);
  EXPECT_NE(Marshal(*l).find(R"("powers":null)"), std::string::npos);

  EXPECT_FALSE(ParseLine(R"({"run":null})").value().Run) << "a null run is no run";
  // Refused are empty and cut-off text, values of the wrong type even deep inside run, fractions
  // where whole numbers belong, unreadable times and durations, a second document after the first,
  // and a top level that is no object.
  for (const char* bad : {"", "{", R"({"seq":"1"})", R"({"seq":1.5})", R"({"when":"yesterday"})",
                          R"({"when":5})", R"({"every":"soon"})", R"({"every":true})", R"({"every":1.5})",
                          R"({"run":[]})", R"({"run":{"gained":[{"powers":"x"}]}})", R"({"a":1} {})", "[1]"}) {
    EXPECT_FALSE(ParseLine(bad)) << bad;
  }
}

TEST(Line, DurationsReadAndWriteAsTheirText) {
  const struct {
    const char* json;
    int64_t nanos;
    const char* text;
  } cases[] = {
      {R"("")", 0, "0s"},
      {R"("0")", 0, "0s"},
      {"null", 0, "0s"},
      {"3600000000000", kHour, "1h0m0s"},
      {R"("1us")", 1000, "1µs"},
      {R"("1.5µs")", 1500, "1.5µs"},
      {R"("2ms")", 2000000, "2ms"},
      {R"("90s")", 90 * kSecond, "1m30s"},
      {R"("1h30m")", 90 * 60 * kSecond, "1h30m0s"},
      {R"("24h")", 24 * kHour, "24h0m0s"},
      {R"("-5m")", -300 * kSecond, "-5m0s"},
  };
  for (const auto& c : cases) {
    auto doc = platform::json::Parse(c.json).value();
    // Starting from 7 shows that the empty string and null really set the value to 0 and do not
    // merely leave it alone.
    Duration d{7};
    platform::json::Where w;
    ASSERT_TRUE(readDuration(doc.root(), d, w)) << c.json;
    EXPECT_EQ(d.nanos, c.nanos) << c.json;
    // The text written is the normal form, not the one read: "90s" becomes "1m30s", and "24h"
    // becomes "24h0m0s" because hours are not gathered into days.
    EXPECT_EQ(d.String(), c.text) << c.json;
  }
}

TEST(Line, SaturatingArithmeticHoldsAtTheEnds) {
  // Signed overflow is undefined in C++, so the sum has to stop at the limit: INT64_MAX - 1 plus 5
  // gives INT64_MAX.
  EXPECT_EQ(addSaturating(INT64_MAX - 1, 5), INT64_MAX);
  EXPECT_EQ(addSaturating(INT64_MIN + 1, -5), INT64_MIN);
  // Subtracting a negative number can overflow upwards, so this function needs both limits too.
  EXPECT_EQ(subSaturating(INT64_MAX, -1), INT64_MAX);
  EXPECT_EQ(subSaturating(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(subSaturating(10, 3), 7);
}

}  // namespace
}  // namespace fleet
