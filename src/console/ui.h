// The console style every screen shares: the colour switch, the styles,
// verdict lines, the separator rule, file items, escaping of control
// characters, word wrapping, yes/no questions on standard input, and
// ending the process with a code.
//
// Everything prints to Out() (standard output unless a test swapped it).
// Any name read from a scanned file goes through screenSafe before it
// reaches the screen; itemClean does that for its path and its sentences,
// so its sentences must be plain text without styles.
#ifndef KELT_CONSOLE_UI_H_
#define KELT_CONSOLE_UI_H_

#include <fmt/format.h>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace console {

// Decided once at start by the front door; when off, no function here
// writes a single escape sequence.
inline bool useColour = false;

// The streams every printer writes to; tests point them at their own.
std::ostream& Out();
std::ostream& Err();
// Points the printers at other streams; nullptr puts back the process's
// own standard output or error.
void SetStreams(std::ostream* out, std::ostream* err);

// Writes text as it is onto Out() / Err().
void PrintRaw(std::string_view s);
void PrintErrRaw(std::string_view s);
// Flushes Out() and tells whether anything written to it was lost (a full
// disk, a closed pipe, /dev/full).
bool OutFailed();
// The same as an error for "kelt: %v": the first failed write, as "write
// /dev/stdout: no space left on device".
platform::Status OutStatus();

// Formats onto Out() / Err().
template <class... A>
void Print(fmt::format_string<A...> f, A&&... a) {
  PrintRaw(fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void PrintErr(fmt::format_string<A...> f, A&&... a) {
  PrintErrRaw(fmt::format(f, std::forward<A>(a)...));
}

// False when NO_COLOR holds any text or TERM is exactly "dumb"; otherwise
// whether the real standard output is a character device.
bool wantColour();
// The same rule over given values (no_color / term may be nullptr for
// unset), with fd standing for standard output.
bool wantColourFor(const char* no_color, const char* term, int fd);

// Ends the process at once with code after flushing what was printed.
// Nothing a caller set aside for its way out runs.
[[noreturn]] void finish(int code);

// Levenshtein distance in bytes.
size_t editDistance(std::string_view a, std::string_view b);

std::string bold(std::string_view s);
std::string dim(std::string_view s);
std::string green(std::string_view s);
std::string red(std::string_view s);
std::string amber(std::string_view s);

// One verdict line on Out(): heading, two blanks, the sentence.
void printVerdict(std::string_view heading_styled, std::string_view sentence);
// An amber verdict line (ALARM, COULD NOT READ), which a VerdictKeeper in
// force also keeps.
void printKeptVerdict(std::string_view heading, std::string_view sentence);

// While one lives, the ALARM and COULD NOT READ lines printed are also
// appended to *into as plain text ("ALARM  the record ..."), so a run can
// hand what its screen said to a document that has no screen.
class VerdictKeeper {
 public:
  explicit VerdictKeeper(std::vector<std::string>* into);
  ~VerdictKeeper();
  VerdictKeeper(const VerdictKeeper&) = delete;
  VerdictKeeper& operator=(const VerdictKeeper&) = delete;

 private:
  std::vector<std::string>* outer_;
};

template <class... A>
void verdictOK(fmt::format_string<A...> f, A&&... a) {
  printVerdict(green("OK"), fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void verdictLook(fmt::format_string<A...> f, A&&... a) {
  printVerdict(red("HEADS UP"), fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void verdictAlarm(fmt::format_string<A...> f, A&&... a) {
  printKeptVerdict("ALARM", fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void verdictHold(fmt::format_string<A...> f, A&&... a) {
  printKeptVerdict("COULD NOT READ", fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void verdictNoHistory(fmt::format_string<A...> f, A&&... a) {
  printVerdict(amber("NO HISTORY"), fmt::format(f, std::forward<A>(a)...));
}

// A block heading ("YOUR RULE", "UNCOMMON", "DONE" ...): two blanks, the
// styled heading, two blanks and the text, and a line end.
void blockHeading(std::string_view heading_styled, std::string_view text);

// Lines under a verdict line start with this many blanks.
inline constexpr int kVerdictIndent = 13;
// Width of the tag column of a file item, and the indent of its sentences.
inline constexpr int kTagColumn = 11;

// Two blanks and 68 box-drawing lines, dim, and a line end.
void rule();

// One file item: a blank line, the tag (taken from a first sentence that
// starts "NEW FILE.", "CHANGED." or "GONE.") in amber padded to column 11,
// the escaped path in bold, then each remaining sentence, escaped, at 11
// blanks.
void itemClean(std::string_view path, const std::vector<std::string>& sentences);

// The text with characters below U+0020, U+007F and U+0080..U+009F written
// as \xNN. A text without any comes back byte for byte, even when it is not
// valid UTF-8; one with any is rebuilt, invalid bytes becoming U+FFFD.
std::string screenSafe(std::string_view s);

// A buffered reader of lines over a file descriptor (4096-byte buffer), or
// over a fixed text for tests.
class LineReader {
 public:
  explicit LineReader(int fd);
  static std::unique_ptr<LineReader> FromText(std::string text);
  // Reads up to and including a line end into *line. False when the read
  // ended without one (end of input or an error); *line holds what came.
  bool ReadLine(std::string* line);

 private:
  LineReader() = default;
  bool fill();
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

// The one reader over standard input every question shares. Made by the
// front door at start (made on first use otherwise); tests may replace it.
LineReader& stdinReader();
void SetStdinReader(std::unique_ptr<LineReader> r);

struct Answer {
  std::string text;
  bool answered = false;
};
// Asks on Out() and reads one line; at end of input with nothing typed the
// default comes back unanswered.
Answer askLine(std::string_view question, std::string_view def);
// Whether standard input is a terminal.
bool attended();
// Whether the answer, trimmed and lower-cased, is "y" or "yes".
bool yes(std::string_view answer);
// A yes/no question; end of input answers no whatever the default.
bool confirm(std::string_view question, bool default_yes);

// Word wrap at width characters; later lines start with indent, the first
// carries none. A word longer than the width stands alone.
std::string wrap(std::string_view text, size_t width, std::string_view indent);
std::string wrapAt(std::string_view text, size_t width, std::string_view indent);

// The dim "and %d more" that ends a list cut short, at the given indent.
void andMore(int indent, size_t left);

}  // namespace console

#endif  // KELT_CONSOLE_UI_H_
