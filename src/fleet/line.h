// One line of a fleet file, and its single canonical serialisation: the
// writer signs exactly these bytes (with "sig" empty) and every reader
// parses a line and serialises it again the same way to check it, so the
// two sides never disagree about what was signed.
#ifndef KELT_FLEET_LINE_H_
#define KELT_FLEET_LINE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/timefmt.h"
#include "store/store.h"

namespace fleet {

inline constexpr std::string_view kFormat = "kelt-fleet";
inline constexpr int64_t kFormatVersion = 1;

// The kinds of line.
inline constexpr std::string_view kEnroll = "enroll";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kAck = "ack";
inline constexpr std::string_view kRevoke = "revoke";

inline constexpr int64_t kSecond = 1000000000;
inline constexpr int64_t kHour = 3600 * kSecond;

// A span of time in nanoseconds, written in the "1h30m0s" text form and
// read from that form or from a JSON integer of nanoseconds.
struct Duration {
  int64_t nanos = 0;
  std::string String() const;
  auto operator<=>(const Duration&) const = default;
};

// A file a run reported: its path and the powers it gained or that a rule
// denied. A finding with no list of powers writes "powers" as null, one
// with an empty list as [].
struct Finding {
  std::string Path;
  std::optional<std::vector<std::string>> Powers;
  bool operator==(const Finding&) const = default;
};

// What a run line says of one answered run.
struct RunBody {
  std::string Watched;
  std::string Verdict;
  int64_t Files = 0;
  std::vector<Finding> Gained;
  std::vector<Finding> Denied;
  std::string Tool;
  int64_t Exit = 0;
  bool operator==(const RunBody&) const = default;
};

// One line of a machine's file or of the manager's file. Fields are in the
// order the JSON object carries their keys.
struct Line {
  std::string Format;
  int64_t FormatVersion = 0;
  std::string Kind;
  std::string Team;
  std::string ID;
  std::string Name;                           // left out when empty
  int64_t Seq = 0;
  platform::Time When = store::ZeroTime();
  std::string Key;                            // left out when empty
  std::string Join;                           // left out when empty
  Duration Every;                             // left out when zero
  std::optional<RunBody> Run;                 // left out when absent
  std::string Target;                         // left out when empty
  int64_t About = 0;                          // left out when zero
  std::string By;                             // left out when empty
  std::string Note;                           // left out when empty
  std::string Prev;                           // left out when empty
  std::string Sig;
  bool operator==(const Line&) const = default;
};

// The canonical compact JSON of a line, without a newline.
std::string Marshal(const Line& line);
// The bytes a line's signature covers: its canonical JSON with "sig" set
// to the empty string.
std::string signable(const Line& line);
// Reads one line as every reader does: keys matched without regard to
// letter case, unknown keys dropped, a value of the wrong kind an error.
platform::Result<Line> ParseLine(std::string text);

// Every text of a line made valid UTF-8 (each stray byte one U+FFFD), as a
// reader will see it; a writer signs the line in this form, so a name that
// is not UTF-8 still reads back to the bytes that were signed.
void makeValid(Line& line);

// Test seam: the clock every fleet record is dated by (null restores the
// system's).
void SetClockForTest(std::function<platform::Time()> clock);

// ---- shared by this library's files

// The present time in UTC, from the clock above.
platform::Time clockNow();

// a + b and a - b in nanoseconds, held at the ends of the range rather
// than wrapping, as times and spans from the files may be far apart.
int64_t addSaturating(int64_t a, int64_t b);
int64_t subSaturating(int64_t a, int64_t b);

// Fills obj from a whole JSON text through its fields: the parse error or
// that of the first value of the wrong kind.
template <class T, size_t N>
platform::Status decodeRecord(std::string text, T& obj, const platform::json::FieldSpec<T> (&fields)[N],
                              std::string_view type_name) {
  auto doc = platform::json::Parse(std::move(text));
  if (!doc) return std::unexpected(doc.error());
  platform::json::Where w;
  return platform::json::ReadObject(doc->root(), obj, fields, type_name, w);
}

// Durations as the fleet's files write them, and their reading.
void writeDuration(platform::json::Writer& w, std::string_view key, Duration d);
platform::Status readDuration(const platform::json::Value& v, Duration& out, platform::json::Where& w);
template <auto M>
platform::Status readDurationMember(const platform::json::Value& v,
                                    typename platform::json::MemberTraits<decltype(M)>::Class& obj,
                                    platform::json::Where& w) {
  return readDuration(v, obj.*M, w);
}
// durationField<&Line::Every>("every"): a duration member of a record.
template <auto M>
constexpr platform::json::FieldSpec<typename platform::json::MemberTraits<decltype(M)>::Class> durationField(
    std::string_view key) {
  return {key, &readDurationMember<M>};
}

}  // namespace fleet

#endif  // KELT_FLEET_LINE_H_
