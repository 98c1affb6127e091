/*
 * Writes styled and escaped text to a swappable pair of streams, and reads answers from one shared
 * line reader. Printers format a string and pass it to PrintRaw, which writes to whatever Out()
 * gives at that moment. Styles consult useColour on each call, so the switch must be set before
 * text is styled. A question runs from askLine through stdinReader to ReadLine, and bytes read
 * ahead wait in that reader for the next question.
 */
#include "console/ui.h"

#include "platform/fileio.h"
#include "platform/unicode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace console {

namespace {

// Borrowed pointers: a stream set here must outlive its use, and nullptr means the process's own.
std::ostream* outStream = nullptr;
std::ostream* errStream = nullptr;
std::unique_ptr<LineReader> sharedStdin;
// The list of the VerdictKeeper now in force, or nullptr when nothing is being kept.
std::vector<std::string>* keptVerdicts = nullptr;

constexpr std::string_view kReset = "\x1b[0m";

// The reset ends all styles at once, so text styled inside another style would leave the rest of
// the outer text plain.
std::string styled(std::string_view open, std::string_view s) {
  if (!useColour) return std::string(s);
  std::string r;
  r.reserve(open.size() + s.size() + kReset.size());
  r.append(open).append(s).append(kReset);
  return r;
}

char32_t decodeAt(std::string_view s, size_t i, size_t* len) { return platform::utf8::Decode(s, i, len); }

// The upper range matters because U+009B alone can open a control sequence on some terminals, as
// ESC [ does.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// The marks that turn the direction of text: a name holding them can show
// "txt.exe" as "exe.txt".
bool isBidi(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// Characters that print as nothing (zero-width marks, fillers that look
// blank, the byte-order mark, tag characters): a name holding them looks
// like another name, or like none.
bool isInvisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x00AD ||
         c == 0x034F || c == 0x180E || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||
         (c >= 0xE0000 && c <= 0xE007F);
}

bool isSpace(char32_t c) { return platform::utf8::IsSpace(c); }

// The words are views into s and last only as long as its bytes. start is npos between words, so a
// run of blanks yields no empty word.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t n;
    const char32_t c = decodeAt(s, i, &n);
    if (isSpace(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A word that reaches the end has no blank after it to close it.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Characters, not bytes, so that a line of accented words is not cut short.
size_t charCount(std::string_view s) { return platform::utf8::Length(s); }

bool trimmedEmpty(std::string_view s) { return fields(s).empty(); }

// Go's strings.TrimSpace: Unicode white space off both ends.
std::string trimBlanks(std::string_view s) {
  // b is the first non-blank and e the place just past the last one: " a b " gives 1 and 4, hence
  // "a b".
  size_t b = std::string_view::npos, e = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    if (!isSpace(decodeAt(s, i, &n))) {
      if (b == std::string_view::npos) b = i;
      e = i + n;
    }
    i += n;
  }
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::ostream& Out() { return outStream ? *outStream : platform::Stdout(); }
std::ostream& Err() { return errStream ? *errStream : std::cerr; }

void SetStreams(std::ostream* out, std::ostream* err) {
  outStream = out;
  errStream = err;
}

void PrintRaw(std::string_view s) { Out().write(s.data(), static_cast<std::streamsize>(s.size())); }
void PrintErrRaw(std::string_view s) { Err().write(s.data(), static_cast<std::streamsize>(s.size())); }

platform::Status OutStatus() {
  if (outStream == nullptr) return platform::StdoutStatus();
  // Buffered text may fail only when it is flushed, so the state is read afterwards.
  outStream->flush();
  // A stream remembers that it failed but not the errno, so EIO stands in for the cause.
  if (!outStream->good()) return platform::Fail(platform::Error::Path("write", "/dev/stdout", EIO));
  return {};
}

bool OutFailed() { return !OutStatus(); }

bool wantColourFor(const char* no_color, const char* term, int fd) {
  if (no_color != nullptr && *no_color != '\0') return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // Pipes and regular files give false; /dev/null is a character device too and gives true.
  return S_ISCHR(st.st_mode);
}

bool wantColour() { return wantColourFor(std::getenv("NO_COLOR"), std::getenv("TERM"), STDOUT_FILENO); }

// _Exit runs no destructors or exit handlers and need not flush stdio, so each buffer is flushed
// by hand. platform::Stdout() is named separately because Out() may point elsewhere.
void finish(int code) {
  Out().flush();
  Err().flush();
  platform::Stdout().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// Keeps two rows of the table: prev[j] is the distance from the first i - 1 bytes of a to the
// first j bytes of b. For "cat" and "cut" the rows end in 3, 2, 2, 1, so the result is 1.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // The cheapest of dropping a byte of a, adding a byte of b, and keeping or replacing one.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // The finished row is now prev, which is why the result is read there; with a empty it is
    // still the first row, giving b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string bold(std::string_view s) { return styled("\x1b[1m", s); }
std::string dim(std::string_view s) { return styled("\x1b[2m", s); }
std::string green(std::string_view s) { return styled("\x1b[1m\x1b[32m", s); }
std::string red(std::string_view s) { return styled("\x1b[1m\x1b[31m", s); }
std::string amber(std::string_view s) { return styled("\x1b[1m\x1b[33m", s); }

void printVerdict(std::string_view heading_styled, std::string_view sentence) {
  Print("{}  {}\n", heading_styled, sentence);
}

void printKeptVerdict(std::string_view heading, std::string_view sentence) {
  printVerdict(amber(heading), sentence);
  // The kept copy is built from the bare heading, since amber() may have added escape sequences.
  if (keptVerdicts != nullptr) keptVerdicts->push_back(fmt::format("{}  {}", heading, sentence));
}

// outer_ takes the old list before the body replaces it, so keepers nest and only the innermost
// collects. They must end in reverse order of creation for the right list to come back.
VerdictKeeper::VerdictKeeper(std::vector<std::string>* into) : outer_(keptVerdicts) { keptVerdicts = into; }
VerdictKeeper::~VerdictKeeper() { keptVerdicts = outer_; }

void blockHeading(std::string_view heading_styled, std::string_view text) {
  Print("  {}  {}\n", heading_styled, text);
}

void rule() {
  std::string line;
  // The character takes three bytes in UTF-8, so a fill constructor of std::string cannot repeat
  // it.
  for (int i = 0; i < 68; ++i) line += "\u2500";
  Print("  {}\n", dim(line));
}

void itemClean(std::string_view path, const std::vector<std::string>& sentences) {
  std::string tag;
  size_t first = 0;
  std::string rest;
  bool keep_rest = false;
  if (!sentences.empty()) {
    for (std::string_view t : {"NEW FILE", "CHANGED", "GONE"}) {
      const std::string_view s = sentences[0];
      // The full stop must follow at once: "CHANGED. Two lines" gives a tag, "CHANGED files" stays
      // an ordinary sentence.
      if (s.size() > t.size() && s.substr(0, t.size()) == t && s[t.size()] == '.') {
        tag = std::string(t);
        rest = trimBlanks(s.substr(t.size() + 1));
        keep_rest = !rest.empty();
        // The first sentence is used up here; what followed its tag is printed from rest.
        first = 1;
        break;
      }
    }
  }
  if (!tag.empty()) {
    // "NEW FILE" is 8 long and gets 3 blanks, "GONE" gets 7; at least one blank always parts tag
    // and path.
    const size_t pad = std::max<size_t>(1, kTagColumn > static_cast<int>(tag.size()) ? kTagColumn - tag.size() : 1);
    // Padding counts the bare tag, as escape sequences fill no columns. The path is escaped before
    // bold(), or the style's own ESC would be escaped too.
    Print("\n{}{}{}\n", amber(tag), std::string(pad, ' '), bold(screenSafe(path)));
  } else {
    Print("\n{}\n", bold(screenSafe(path)));
  }
  // Sentences carry names from the scanned files (hosts, package specs, a
  // container's start-up command), so they are escaped like the path.
  const std::string indent(kTagColumn, ' ');
  if (keep_rest) Print("{}{}\n", indent, screenSafe(rest));
  for (size_t i = first; i < sentences.size(); ++i) {
    if (sentences[i].empty()) continue;
    Print("{}{}\n", indent, screenSafe(sentences[i]));
  }
}

std::string screenSafe(std::string_view s) {
  bool any = false;
  for (size_t i = 0; i < s.size() && !any;) {
    size_t n;
    const char32_t c = decodeAt(s, i, &n);
    any = isControl(c) || isBidi(c) || isInvisible(c);
    i += n;
  }
  if (!any) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    size_t n;
    const char32_t c = decodeAt(s, i, &n);
    if (isControl(c)) {
      // Two digits suffice, since a control character is at most U+009F: ESC becomes \x1b.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (isBidi(c) || isInvisible(c)) {
      out += c > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<unsigned>(c))
                        : fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      platform::utf8::Append(&out, c);
    }
    i += n;
  }
  return out;
}

// Line feeds are split off first because screenSafe would turn them into \x0a; other control
// characters are still escaped.
std::string screenSafeLines(std::string_view s) {
  std::string out;
  for (;;) {
    const size_t nl = s.find('\n');
    out += screenSafe(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    s.remove_prefix(nl + 1);
  }
}

LineReader::LineReader(int fd) : fd_(fd) {}

std::unique_ptr<LineReader> LineReader::FromText(std::string text) {
  // The default constructor is private, so std::make_unique could not call it.
  std::unique_ptr<LineReader> r(new LineReader());
  r->buf_ = std::move(text);
  r->eof_ = true;
  return r;
}

// True only when bytes were added. A read error counts as end of input, and eof_ then stops
// further reads.
bool LineReader::fill() {
  if (eof_ || fd_ < 0) return false;
  if (pos_ > 0) {
    // Dropping the consumed bytes keeps the buffer from growing with the whole input.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    // A signal interrupted the read before any data came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

bool LineReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    const size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line->assign(buf_, pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return true;
    }
    if (!fill()) {
      // The unfinished tail is handed over once; later calls give an empty line and false.
      line->assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      return false;
    }
  }
}

// The reader may hold bytes beyond the current line, so a second reader on the same descriptor
// would miss them. SetStdinReader ends the life of the returned reference.
LineReader& stdinReader() {
  if (!sharedStdin) sharedStdin = std::make_unique<LineReader>(STDIN_FILENO);
  return *sharedStdin;
}

void SetStdinReader(std::unique_ptr<LineReader> r) { sharedStdin = std::move(r); }

Answer askLine(std::string_view question, std::string_view def) {
  if (def.empty()) {
    Print("\n  {} ", question);
  } else {
    Print("\n  {} {} ", question, dim(fmt::format("[{}]", def)));
  }
  // The prompt has no line end, so it must be pushed out before the read blocks.
  Out().flush();
  std::string line;
  const bool whole = stdinReader().ReadLine(&line);
  // A last line without a line end still counts as an answer if it holds text.
  if (!whole && trimmedEmpty(line)) {
    Print("\n");
    return {std::string(def), false};
  }
  std::string a = trimBlanks(line);
  // A blank line accepts the default and counts as answered, unlike end of input.
  if (a.empty()) return {std::string(def), true};
  return {std::move(a), true};
}

bool attended() { return isatty(STDIN_FILENO) == 1; }

bool yes(std::string_view answer) {
  size_t b = 0, e = answer.size();
  while (b < e && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(answer[e - 1]))) --e;
  std::string a;
  // The cast matters because std::tolower is undefined for negative char values other than EOF.
  for (char c : answer.substr(b, e - b)) a.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return a == "y" || a == "yes";
}

bool confirm(std::string_view question, bool default_yes) {
  const Answer a = askLine(question, default_yes ? "y" : "n");
  // Tested before the text, which at end of input is the default and might say "y".
  if (!a.answered) return false;
  return yes(a.text);
}

std::string wrap(std::string_view text, size_t width, std::string_view indent) {
  const auto words = fields(text);
  if (words.empty()) return "";
  std::string out(words[0]);
  size_t len = charCount(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    const size_t w = charCount(words[i]);
    // The 1 is the joining blank. At width 10, "one two" makes 7, and "three" would make 13, so it
    // starts a new line.
    if (len + 1 + w <= width) {
      out += ' ';
      out += words[i];
      len += 1 + w;
    } else {
      out += '\n';
      out += indent;
      out += words[i];
      // The indent is not counted, so later lines may run to width plus the indent.
      len = w;
    }
  }
  return out;
}

std::string wrapAt(std::string_view text, size_t width, std::string_view indent) {
  return wrap(text, width, indent);
}

// indent must not be negative, as the cast would make it a huge length.
void andMore(int indent, size_t left) {
  Print("{}{}\n", std::string(static_cast<size_t>(indent), ' '), dim(fmt::format("and {} more", left)));
}

}  // namespace console
