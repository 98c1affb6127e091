/*
 * Turns fleet lines into compact JSON and back. Marshal and signable share one writer and differ
 * only in the signature they pass it, so the two texts agree in everything else. Parsing runs the
 * other way through tables that tie each member name to a field, with special readers where null
 * or more than one form is accepted. The remaining helpers repair invalid UTF-8 in a line, supply
 * a replaceable clock and do arithmetic that stops at the int64 limits.
 */
#include "fleet/line.h"

#include <mutex>

#include "platform/flags.h"
#include "platform/unicode.h"

namespace fleet {
namespace json = platform::json;
using platform::Status;
using platform::Time;

namespace {

struct Clock {
  std::mutex mu;
  std::function<Time()> fn;
};
Clock& testClock() {
  static Clock c;
  return c;
}

void writeFindings(json::Writer& w, std::string_view key, const std::vector<Finding>& list) {
  // An empty list leaves out the key as well, so no "gained":[] is ever written.
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& f : list) {
    w.BeginObject();
    w.Member("path", f.Path);
    w.Key("powers");
    // Unset powers are written as null and an empty list as a list; readPowers keeps the two apart
    // when the line is read back.
    if (f.Powers) {
      w.Strings(*f.Powers);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
}

void writeRun(json::Writer& w, const RunBody& b) {
  w.BeginObject();
  w.Member("watched", b.Watched);
  w.Member("verdict", b.Verdict);
  w.Member("files", b.Files);
  writeFindings(w, "gained", b.Gained);
  writeFindings(w, "denied", b.Denied);
  if (!b.Tool.empty()) w.Member("tool", b.Tool);
  w.Member("exit", b.Exit);
  w.EndObject();
}

// The signature comes from sig, not from l.Sig. Member order and the rules for leaving members out
// shape signable's text too, so changing either changes that text for lines that already exist.
void writeLine(json::Writer& w, const Line& l, std::string_view sig) {
  w.BeginObject();
  w.Member("format", l.Format);
  w.Member("format_version", l.FormatVersion);
  w.Member("kind", l.Kind);
  w.Member("team", l.Team);
  w.Member("id", l.ID);
  if (!l.Name.empty()) w.Member("name", l.Name);
  w.Member("seq", l.Seq);
  store::WriteTime(w, "when", l.When);
  if (!l.Key.empty()) w.Member("key", l.Key);
  if (!l.Join.empty()) w.Member("join", l.Join);
  if (l.Every.nanos != 0) writeDuration(w, "every", l.Every);
  if (l.Run) {
    w.Key("run");
    writeRun(w, *l.Run);
  }
  if (!l.Target.empty()) w.Member("target", l.Target);
  if (l.About != 0) w.Member("about", l.About);
  if (!l.By.empty()) w.Member("by", l.By);
  if (!l.Note.empty()) w.Member("note", l.Note);
  if (!l.Prev.empty()) w.Member("prev", l.Prev);
  w.Member("sig", sig);
  w.EndObject();
}

// A list of powers that remembers whether it was null.
Status readPowers(const json::Value& v, Finding& f, json::Where& w) {
  if (v.is_null()) {
    f.Powers.reset();
    return {};
  }
  // Read into a local list first, so a failure leaves f.Powers as it was.
  std::vector<std::string> list;
  if (auto s = json::Read(v, list, w); !s) return s;
  f.Powers = std::move(list);
  return {};
}

constexpr json::FieldSpec<Finding> kFindingFields[] = {
    json::Field<&Finding::Path>("path"),
    {"powers", &readPowers},
};

}  // namespace

// Found by the list reader through the finding's namespace.
Status Read(const json::Value& v, Finding& out, json::Where& w) {
  return json::ReadObject(v, out, kFindingFields, "Finding", w);
}

namespace {

constexpr json::FieldSpec<RunBody> kRunFields[] = {
    json::Field<&RunBody::Watched>("watched"), json::Field<&RunBody::Verdict>("verdict"),
    json::Field<&RunBody::Files>("files"),     json::Field<&RunBody::Gained>("gained"),
    json::Field<&RunBody::Denied>("denied"),   json::Field<&RunBody::Tool>("tool"),
    json::Field<&RunBody::Exit>("exit"),
};

// A run object; null takes the run away again, as a later member would.
Status readRun(const json::Value& v, Line& l, json::Where& w) {
  if (v.is_null()) {
    l.Run.reset();
    return {};
  }
  // A run already present is kept and read into, so a repeated "run" member does not start from a
  // blank one.
  if (!l.Run) l.Run.emplace();
  return json::ReadObject(v, *l.Run, kRunFields, "RunBody", w);
}

// These names must match the keys writeLine uses; a member added to one needs its counterpart in
// the other.
constexpr json::FieldSpec<Line> kLineFields[] = {
    json::Field<&Line::Format>("format"),
    json::Field<&Line::FormatVersion>("format_version"),
    json::Field<&Line::Kind>("kind"),
    json::Field<&Line::Team>("team"),
    json::Field<&Line::ID>("id"),
    json::Field<&Line::Name>("name"),
    json::Field<&Line::Seq>("seq"),
    store::TimeField<&Line::When>("when"),
    json::Field<&Line::Key>("key"),
    json::Field<&Line::Join>("join"),
    durationField<&Line::Every>("every"),
    {"run", &readRun},
    json::Field<&Line::Target>("target"),
    json::Field<&Line::About>("about"),
    json::Field<&Line::By>("by"),
    json::Field<&Line::Note>("note"),
    json::Field<&Line::Prev>("prev"),
    json::Field<&Line::Sig>("sig"),
};

void valid(std::string& s) {
  if (!platform::utf8::Valid(s)) s = platform::utf8::ToValid(s);
}

void valid(std::vector<Finding>& list) {
  for (auto& f : list) {
    valid(f.Path);
    if (f.Powers) {
      for (auto& p : *f.Powers) valid(p);
    }
  }
}

}  // namespace

// An empty function brings the real clock back.
void SetClockForTest(std::function<Time()> clock) {
  std::lock_guard<std::mutex> g(testClock().mu);
  testClock().fn = std::move(clock);
}

Time clockNow() {
  {
    std::lock_guard<std::mutex> g(testClock().mu);
    // The test function runs with the mutex held, so it must not call clockNow or SetClockForTest
    // itself.
    if (testClock().fn) return testClock().fn();
  }
  return platform::NowUTC();
}

int64_t addSaturating(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // A sum overflows only when both operands have the same sign, so the sign of b names the limit:
  // INT64_MAX + 1 stays INT64_MAX, and INT64_MIN + (-1) stays INT64_MIN.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t subSaturating(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // Subtracting a negative number can only overflow upwards, so the test is the reverse of the one
  // for sums: 0 - INT64_MIN gives INT64_MAX, and INT64_MIN - 1 gives INT64_MIN.
  return b < 0 ? INT64_MAX : INT64_MIN;
}

std::string Duration::String() const { return platform::FormatDuration(nanos); }

std::string Marshal(const Line& line) {
  json::Writer w(json::Writer::Style::kCompact);
  w.Reserve(512);
  writeLine(w, line, line.Sig);
  return w.Take();
}

std::string signable(const Line& line) {
  json::Writer w(json::Writer::Style::kCompact);
  w.Reserve(512);
  // The "sig" member stays in the text with an empty value, so the result is the same whether or
  // not the line already carries a signature.
  writeLine(w, line, "");
  return w.Take();
}

platform::Result<Line> ParseLine(std::string text) {
  Line l;
  if (auto s = decodeRecord(std::move(text), l, kLineFields, "Line"); !s) return std::unexpected(s.error());
  return l;
}

// The string fields are named by hand, so a new one in Line or RunBody has to be added here to be
// covered.
void makeValid(Line& l) {
  for (std::string* s : {&l.Format, &l.Kind, &l.Team, &l.ID, &l.Name, &l.Key, &l.Join, &l.Target, &l.By, &l.Note,
                         &l.Prev, &l.Sig}) {
    valid(*s);
  }
  if (l.Run) {
    valid(l.Run->Watched);
    valid(l.Run->Verdict);
    valid(l.Run->Tool);
    valid(l.Run->Gained);
    valid(l.Run->Denied);
  }
}

void writeDuration(json::Writer& w, std::string_view key, Duration d) { w.Member(key, d.String()); }

Status readDuration(const json::Value& v, Duration& out, json::Where& w) {
  if (v.is_null()) {
    out.nanos = 0;
    return {};
  }
  // A number is taken as a count of nanoseconds. One that cannot be read as an int64 falls through
  // to the string read below, which then decides the result.
  if (v.kind() == json::Kind::kNumber) {
    int64_t n = 0;
    if (json::Read(v, n, w)) {
      out.nanos = n;
      return {};
    }
  }
  std::string s;
  if (auto r = json::Read(v, s, w); !r) return r;
  // Empty text means zero, as null does, and never reaches the duration parser.
  if (s.empty()) {
    out.nanos = 0;
    return {};
  }
  auto d = platform::ParseDuration(s);
  if (!d) return std::unexpected(d.error());
  out.nanos = *d;
  return {};
}

}  // namespace fleet
