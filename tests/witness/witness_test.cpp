/*
 * Checks the lines that witness a recorded run and the two places that keep them, a folder of
 * copies and the system log. A line carries a target, a height and an id; it is written out and
 * found again by searching text for the highest height of that target, and the folder and the log
 * share this format. FakeLog puts shell scripts in place of the log tools, so the log tests write
 * to a temporary file and can inspect the arguments. Those tool paths outlive a single call, so
 * they are set back when a test is done with them.
 */
#include "platform/fileio.h"
#include "witness/witness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/timefmt.h"
#include "store/record_fixture.h"
#include "witness/external.h"

namespace {

using kelttest::modeOf;
using kelttest::OwnPlaces;
using kelttest::readText;
using kelttest::TempDir;
using kelttest::writeText;
namespace fs = std::filesystem;

const std::string kID(64, 'c');

// Puts a time before the line, as the copies files have it. Lines made here differ in height alone
// unless a caller says otherwise.
std::string lineAt(int64_t h, const std::string& tag = "abcd1234", const std::string& id = kID) {
  return "2026-01-01T00:00:00Z " + witness::line(tag, h, id, "0123456789abcdef", 0) + "\n";
}

// Fake log tools of the test's own: the writer appends its arguments to a
// file, the reader prints that file (or fails, or hangs).
struct FakeLog {
  // dir is declared first because members are set in that order and the paths below are built from
  // it.
  TempDir dir{"kelt-fakelog"};
  std::string writer = dir / "logger";
  std::string reader = dir / "journalctl";
  std::string written = dir / "written";
  std::string args = dir / "args";
  // Without a body of its own, the reader prints an unrelated line, notes its arguments in args
  // and then prints what the writer stored.
  explicit FakeLog(const std::string& reader_body = "") {
    writeScript(writer, "printf '%s\\n' \"$*\" >> '" + written + "'\n");
    writeScript(reader, reader_body.empty() ? "echo 'some other line'\nprintf '%s\\n' \"$*\" > '" + args + "'\ncat '" + written +
                                                  "' 2>/dev/null\nexit 0\n"
                                            : reader_body);
    witness::SetLogToolsForTest(writer, reader);
  }
  ~FakeLog() { witness::SetLogToolsForTest("", ""); }
  static void writeScript(const std::string& path, const std::string& body) {
    writeText(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
};

TEST(WitnessLine, Format) {
  EXPECT_EQ(witness::line("abcd1234", 3, kID, "0011223344556677", 0),
            "KELT-WITNESS t=abcd1234 h=3 id=" + kID + " b=0011223344556677");
  EXPECT_EQ(witness::line("abcd1234", 3, kID, "", 2), "KELT-WITNESS t=abcd1234 h=3 id=" + kID + " b= n=2");
}

TEST(WitnessLine, HighestUpTo) {
  std::string text = "noise KELT-WITNESS t=abcd1234 h=4 id=aa b=01 n=3 more\n" +
                     witness::line("abcd1234", 4, "bb", "", 0) + "\n" +  // equal height: the first wins
                     witness::line("ffff0000", 9, "cc", "", 0) + "\n" +  // another target
                     witness::line("abcd1234", 0, "dd", "", 0) + "\n" +  // height 0 never counts
                     witness::line("abcd1234", 7, "", "", 0) + "\n" +    // empty id never matches
                     "KELT-WITNESS t=abcd1234 h=99999999999999999999 id=ee\n";
  // The limit 0 means none, and 3 shuts out height 4. The last height in the text has twenty
  // digits, more than 64 bits hold, and is passed over rather than cut to some large value.
  auto w = witness::highestUpTo(text, "abcd1234", 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (witness::Witnessed{4, "aa", "01", 3}));
  EXPECT_EQ(witness::receiptsFor(text, "abcd1234"), 4);
  EXPECT_FALSE(witness::highestUpTo(text, "abcd1234", 3));
  EXPECT_FALSE(witness::highestUpTo(text, "12345678", 0));
}

TEST(CopiesFolder, SettingRoundTrip) {
  OwnPlaces places;
  EXPECT_EQ(witness::ExternalDir(), "");
  TempDir t;
  ASSERT_TRUE(witness::SetExternalDir(t / "copies/deep"));
  EXPECT_TRUE(fs::is_directory(t / "copies/deep"));
  EXPECT_EQ(witness::ExternalDir(), t / "copies/deep");
  EXPECT_EQ(readText(places.home + "/.kelt/config.json"), "{\n  \"witnessDir\": \"" + t / "copies/deep" + "\"\n}\n");
  ASSERT_TRUE(witness::SetExternalDir(""));
  EXPECT_EQ(readText(places.home + "/.kelt/config.json"), "{}\n");
  EXPECT_EQ(witness::ExternalDir(), "");

  writeText(t / "file", "x");
  // The parent is a plain file, so the folder cannot be made, and the message names the path that
  // was asked for.
  auto bad = witness::SetExternalDir(t / "file/sub");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("cannot write to " + t / "file/sub" + ": "));

  store::SetHomeForTest(std::nullopt);
  auto nohome = witness::SetExternalDir(t.path);
  ASSERT_FALSE(nohome);
  EXPECT_EQ(nohome.error().message(), "cannot find a home folder to remember this in");
  EXPECT_EQ(witness::ExternalDir(), "");
}

TEST(CopiesFolder, AppendAndReadBack) {
  TempDir t;
  // The second number is an offset of one hour, yet the line shows UTC with the fraction dropped:
  // 19:19:57.9 is written as 19:19:57Z.
  platform::Time when{1765826397900000000, 3600};
  ASSERT_TRUE(witness::AppendExternal(t.path, "abcd1234", when, 1, kID, "0123456789abcdef", 0));
  ASSERT_TRUE(witness::AppendExternal(t.path, "abcd1234", when, 2, kID, "0123456789abcdef", 5));
  std::string file = t / "kelt-abcd1234.log";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(readText(file), "2025-12-15T19:19:57Z " + witness::line("abcd1234", 1, kID, "0123456789abcdef", 0) +
                                "\n2025-12-15T19:19:57Z " +
                                witness::line("abcd1234", 2, kID, "0123456789abcdef", 5) + "\n");
  auto w = witness::NewestExternal(t.path, "abcd1234");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (witness::Witnessed{2, kID, "0123456789abcdef", 5}));
  EXPECT_TRUE(witness::AppendExternal("", "abcd1234", when, 1, kID, "", 0));
  EXPECT_FALSE(witness::NewestExternal("", "abcd1234"));
}

TEST(CopiesFolder, TheFilesOwnLineCountLimitsTheHeight) {
  TempDir t;
  std::string file = t / "kelt-abcd1234.log";
  std::string text;
  for (int h = 1; h <= 5; ++h) text += lineAt(h);
  writeText(file, text + lineAt(99));
  // The file has six lines, so heights above 6 do not count: 99 is passed over and 5 wins.
  auto w = witness::NewestExternal(t.path, "abcd1234");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Height, 5);

  writeText(file, lineAt(10) + lineAt(11) + lineAt(12));  // begun at run 10
  // Three lines allow heights up to 3, and all of these are higher.
  EXPECT_FALSE(witness::NewestExternal(t.path, "abcd1234"));
}

TEST(CopiesFolder, LinksAndSpecialFilesAreNeitherReadNorWritten) {
  TempDir t;
  writeText(t / "victim", lineAt(1) + lineAt(2));
  fs::create_symlink(t / "victim", t / "kelt-abcd1234.log");
  EXPECT_FALSE(witness::NewestExternal(t.path, "abcd1234"));
  auto r = platform::ReadPlainFile(t / "kelt-abcd1234.log");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), t / "kelt-abcd1234.log is not a plain file");
  // Following the link would add a line to victim, which must read the same afterwards.
  EXPECT_FALSE(witness::AppendExternal(t.path, "abcd1234", platform::Now(), 3, kID, "", 0));
  EXPECT_EQ(readText(t / "victim"), lineAt(1) + lineAt(2));

  ASSERT_EQ(mkfifo((t / "kelt-ffff0000.log").c_str(), 0600), 0);
  EXPECT_FALSE(witness::AppendExternal(t.path, "ffff0000", platform::Now(), 1, kID, "", 0));
  EXPECT_FALSE(witness::NewestExternal(t.path, "ffff0000"));
}

TEST(CopiesFolder, Reachable) {
  TempDir t;
  EXPECT_TRUE(witness::ExternalReachable(t.path));
  // No trial file may stay behind after the check.
  EXPECT_FALSE(fs::exists(t / ".kelt-write-probe"));
  EXPECT_FALSE(witness::ExternalReachable(""));
  EXPECT_FALSE(witness::ExternalReachable(t / "missing"));
  writeText(t / "file", "x");
  EXPECT_FALSE(witness::ExternalReachable(t / "file"));
}

TEST(EventLog, WrittenAndReadBackThroughTheTools) {
  FakeLog log;
  EXPECT_TRUE(witness::Available());
  EXPECT_TRUE(witness::Readable());
  ASSERT_TRUE(witness::Record("abcd1234", 3, kID, "0123456789abcdef", 2));
  EXPECT_EQ(readText(log.written), "-t kelt " + witness::line("abcd1234", 3, kID, "0123456789abcdef", 2) + "\n");
  auto w = witness::Newest("abcd1234", std::chrono::hours(36));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (witness::Witnessed{3, kID, "0123456789abcdef", 2}));
  // The query: this program's lines only, newest first, the newest 400, in the window.
  std::string args = readText(log.args);
  int64_t since = platform::NowUTC().unix_nanos / 1000000000 - 36 * 3600;
  EXPECT_TRUE(args.starts_with("-t kelt -o cat --no-pager -r -n 400 --since=@")) << args;
  EXPECT_FALSE(readText(log.written).empty());
  // stoll stops at the first character that is not a digit, so the line end does no harm. The five
  // seconds below allow for the clock moving on between the two readings.
  int64_t got = std::stoll(args.substr(args.find('@') + 1));
  EXPECT_LE(std::abs(got - since), 5);
}

TEST(EventLog, MissingOrFailingToolsMeanNoLog) {
  {
    // Scoped so the destructor sets the tools back before the next case. The reader's exit status
    // 1 rules the log out although it printed a line.
    FakeLog log("echo 'a line'\nexit 1\n");
    EXPECT_FALSE(witness::Readable());
  }
  {
    FakeLog log("exit 0\n");  // runs, but shows no log at all
    EXPECT_FALSE(witness::Readable());
  }
  TempDir t;
  witness::SetLogToolsForTest(t / "no-logger", t / "no-journalctl");
  EXPECT_FALSE(witness::Available());
  EXPECT_FALSE(witness::Readable());
  EXPECT_FALSE(witness::Newest("abcd1234", std::chrono::hours(1)));
  auto r = witness::Record("abcd1234", 1, kID, "", 0);
  EXPECT_FALSE(r);
  witness::SetLogToolsForTest("", "");

  FakeLog failing;
  // Replaces the script after the paths are set, so the tool exists but fails; its error text is
  // trimmed and put behind its path.
  FakeLog::writeScript(failing.writer, "echo '  socket /dev/log: No such file  ' >&2\nexit 1\n");
  auto f = witness::Record("abcd1234", 1, kID, "", 0);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), failing.writer + ": socket /dev/log: No such file");
}

TEST(EventLog, ReaderOutputCountsWhateverItsExitStatus) {
  // Newest takes a line it can find even with status 3, while Readable above gives up on a reader
  // that exits with 1.
  FakeLog log("echo '" + witness::line("abcd1234", 6, kID, "", 0) + "'\nexit 3\n");
  auto w = witness::Newest("abcd1234", std::chrono::hours(1));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Height, 6);
}

}  // namespace
