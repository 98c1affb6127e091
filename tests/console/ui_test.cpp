#include "console/ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace console {
namespace {

// Captures what the printers write, with the colour switch as given.
class Screen {
 public:
  explicit Screen(bool colour) : saved_(useColour) {
    useColour = colour;
    SetStreams(&out_, &err_);
  }
  ~Screen() {
    SetStreams(nullptr, nullptr);
    useColour = saved_;
  }
  std::string out() const { return out_.str(); }

 private:
  bool saved_;
  std::ostringstream out_, err_;
};

TEST(ScreenSafe, EscapesControlCharactersOnly) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "src/app.js", "src/app.js"},
      {"tab and line end", "a\tb\nc", "a\\x09b\\x0ac"},
      {"escape and delete", "x\x1b[2Jy\x7f", "x\\x1b[2Jy\\x7f"},
      {"C1 control U+0085", "next\xc2\x85line", "next\\x85line"},
      {"invalid byte alone stays byte for byte", "bad\xffname", "bad\xffname"},
      {"invalid byte with a control becomes U+FFFD", "bad\xff\tname", "bad\xef\xbf\xbd\\x09name"},
      {"printable non-ASCII kept", "caf\xc3\xa9\n", "caf\xc3\xa9\\x0a"},
      // U+202E turns "gpj.exe" around on a screen; U+2066 and U+200F too.
      {"right-to-left override", "photo\xe2\x80\xaegpj.exe", "photo\\u202egpj.exe"},
      {"isolates and marks", "a\xe2\x81\xa6" "b\xe2\x80\x8f", "a\\u2066b\\u200f"},
      // Characters that print as nothing make one name look like another.
      {"zero-width space", "ins\xe2\x80\x8btall.sh", "ins\\u200btall.sh"},
      {"byte-order mark", "\xef\xbb\xbfrun.sh", "\\ufeffrun.sh"},
      {"Hangul filler", "a\xe3\x85\xa4.sh", "a\\u3164.sh"},
      {"tag character", "x\xf3\xa0\x81\x81y", "x\\U000e0041y"},
  };
  for (const auto& c : cases) EXPECT_EQ(screenSafe(c.in), c.want) << c.name;
}

TEST(ItemClean, TagColumnAndSentences) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> sentences;
    std::string want;
  } cases[] = {
      {"new file", "a.sh", {"NEW FILE. It downloads code and runs it."},
       "\nNEW FILE   a.sh\n           It downloads code and runs it.\n"},
      {"tag alone is dropped", "b", {"CHANGED.", "", "Second."}, "\nCHANGED    b\n           Second.\n"},
      {"text right after the stop", "c", {"GONE.It left."}, "\nGONE       c\n           It left.\n"},
      {"no tag", "d\te", {"Just a note."}, "\nd\\x09e\n           Just a note.\n"},
      {"tag needs its full stop", "f", {"CHANGED it"}, "\nf\n           CHANGED it\n"},
      {"outside text in a sentence is escaped", "g", {"NEW FILE. It reaches evil\x1b[8m.", "Runs \x1b]0;x\x07."},
       "\nNEW FILE   g\n           It reaches evil\\x1b[8m.\n           Runs \\x1b]0;x\\x07.\n"},
  };
  for (const auto& c : cases) {
    Screen s(false);
    itemClean(c.path, c.sentences);
    EXPECT_EQ(s.out(), c.want) << c.name;
  }
}

TEST(Styles, NoEscapeWithoutColour) {
  {
    Screen s(false);
    verdictOK("all {} files as before", 3);
    verdictLook("x");
    verdictAlarm("y");
    verdictHold("z");
    verdictNoHistory("w");
    rule();
    EXPECT_EQ(s.out().find('\x1b'), std::string::npos);
    EXPECT_TRUE(s.out().starts_with("OK  all 3 files as before\nHEADS UP  x\nALARM  y\nCOULD NOT READ  z\n"
                                    "NO HISTORY  w\n  \u2500"));
  }
  {
    Screen s(true);
    verdictOK("fine");
    EXPECT_EQ(s.out(), "\x1b[1m\x1b[32mOK\x1b[0m  fine\n");
    EXPECT_EQ(red("r"), "\x1b[1m\x1b[31mr\x1b[0m");
    EXPECT_EQ(amber("a"), "\x1b[1m\x1b[33ma\x1b[0m");
    EXPECT_EQ(dim("d"), "\x1b[2md\x1b[0m");
  }
}

TEST(WantColour, EnvironmentAndDevice) {
  const int tty = open("/dev/null", O_WRONLY);  // a character device
  ASSERT_GE(tty, 0);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(wantColourFor(nullptr, "xterm", tty));
  EXPECT_TRUE(wantColourFor("", nullptr, tty));
  EXPECT_FALSE(wantColourFor("1", "xterm", tty));
  EXPECT_FALSE(wantColourFor(nullptr, "dumb", tty));
  EXPECT_FALSE(wantColourFor(nullptr, "xterm", fileno(f)));
  EXPECT_FALSE(wantColourFor(nullptr, "xterm", fds[1]));
  EXPECT_FALSE(wantColourFor(nullptr, "xterm", 999));
  close(tty);
  close(fds[0]);
  close(fds[1]);
  std::fclose(f);
}

TEST(Questions, AnswersDefaultsAndEndOfInput) {
  struct Case {
    const char* name;
    std::string input;
    bool default_yes;
    bool want;
  } cases[] = {
      {"yes typed", "yes\n", false, true},
      {"Y with blanks", "  Y \n", false, true},
      {"empty line takes the default", "\n", true, true},
      {"empty line, default no", "\n", false, false},
      {"end of input says no even with a yes default", "", true, false},
      {"last line without line end still counts", "y", false, true},
      {"anything else is no", "yeah\n", true, false},
  };
  for (const auto& c : cases) {
    Screen s(false);
    SetStdinReader(LineReader::FromText(c.input));
    EXPECT_EQ(confirm("go on?", c.default_yes), c.want) << c.name;
  }
  Screen s(false);
  SetStdinReader(LineReader::FromText(" first answer \nsecond\n"));
  Answer a = askLine("name?", "");
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.text, "first answer");
  a = askLine("where?", "here");
  EXPECT_EQ(a.text, "second");
  a = askLine("more?", "none");
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(a.text, "none");
  EXPECT_EQ(s.out(), "\n  name? \n  where? [here] \n  more? [none] \n");
  SetStdinReader(nullptr);
}

TEST(LineReader, ReadsLinesAcrossBufferRefills) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string long_line(5000, 'x');
  const std::string data = long_line + "\nshort\ntail";
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fds[1]);
  LineReader r(fds[0]);
  std::string line;
  EXPECT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, long_line + "\n");
  EXPECT_TRUE(r.ReadLine(&line));
  EXPECT_EQ(line, "short\n");
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_EQ(line, "tail");
  EXPECT_FALSE(r.ReadLine(&line));
  EXPECT_EQ(line, "");
  close(fds[0]);
}

TEST(Wrap, WordsAndWidths) {
  EXPECT_EQ(wrap("", 10, "  "), "");
  EXPECT_EQ(wrap("   \t ", 10, "  "), "");
  EXPECT_EQ(wrap("supercalifragilistic", 5, "  "), "supercalifragilistic");
  EXPECT_EQ(wrap("aaa bbb ccc", 7, ">>"), "aaa bbb\n>>ccc");
  EXPECT_EQ(wrap("one  two\nthree", 100, ""), "one two three");
  EXPECT_EQ(wrap("a bb ccccccc d", 4, " "), "a bb\n ccccccc\n d");
  // Width counts characters: four two-byte letters fit in a width of 9.
  EXPECT_EQ(wrap("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 9, ""),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(wrapAt("aaa bbb ccc", 7, "      "), "aaa bbb\n      ccc");
}

TEST(EditDistance, Bytes) {
  EXPECT_EQ(editDistance("", ""), 0u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  EXPECT_EQ(editDistance("stauts", "status"), 2u);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("xyz", "rpm"), 3u);
}

TEST(Finish, FlushesAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        std::fputs("printed before", stdout);
        finish(5);
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace console
