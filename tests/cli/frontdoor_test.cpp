// Drives the built program the way a user does: its words, its environment,
// its standard output and error and its exit code. Every run gets a home and
// a working folder of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "support/keltrun.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Ran;

// Starts the built program as a child process with chosen words and environment, then checks its
// exit code, standard output and standard error separately. Each test gets a root with a home and
// a working folder; run forks, connects standard output to a pipe or a pseudo-terminal as Stdout
// says, and collect turns the child's streams into a Ran. The long help and the short usage are
// compared with data files read by golden, the other messages with text written in the tests.
enum class Stdout { kPipe, kTerminal };

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelt-cli-XXXXXX").string();
    root_ = mkdtemp(t.data());
    fs::create_directories(root_ + "/home");
    // The tests pass "dir" as the path; as it exists, those command lines fail for the reason
    // under test and not for a missing folder.
    fs::create_directories(root_ + "/work/dir");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next run starts. rel is relative to the child's working folder.
  void write(const std::string& rel, const std::string& text) { std::ofstream(root_ + "/work/" + rel) << text; }

  // Runs kelt with args; env holds extra NAME=value words.
  Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          Stdout how = Stdout::kPipe) {
    int out[2], err[2];
    int master = -1, slave = -1;
    EXPECT_EQ(pipe(err), 0);
    // The child writes to the slave side, which it sees as a terminal, and the test reads the
    // master. Standard error stays a pipe either way, so the two streams never mix.
    if (how == Stdout::kTerminal) {
      EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      out[0] = master;
      out[1] = slave;
    } else {
      EXPECT_EQ(pipe(out), 0);
    }
    // The environment is built from nothing, so a NO_COLOR or TERM in the shell that runs the
    // suite cannot change a result.
    std::vector<std::string> envs = {"HOME=" + root_ + "/home", "PATH=/usr/bin:/bin", "TERM=xterm"};
    for (const auto& e : env) {
      // The key keeps its equals sign: "TERM=dumb" gives "TERM=", which removes TERM=xterm but
      // would spare a longer name such as TERMINFO. Each word must contain an equals sign, as an
      // empty key would match the whole list.
      const std::string key = e.substr(0, e.find('=') + 1);
      std::erase_if(envs, [&](const std::string& x) { return x.starts_with(key); });
      envs.push_back(e);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // _exit skips the exit handlers and buffered output copied from the test process by fork.
      // 120 differs from the 0 and 2 these tests expect, so a failed setup shows.
      if (chdir((root_ + "/work").c_str()) != 0) _exit(120);
      const int devnull = open("/dev/null", O_RDONLY);
      // Reading standard input gives end of file at once, so a run cannot hang waiting for a user.
      dup2(devnull, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // Sanitizer settings pass through so a leak still fails the run.
      if (const char* asan = getenv("ASAN_OPTIONS")) envs.push_back(std::string("ASAN_OPTIONS=") + asan);
      testsupport::execWith(testsupport::KeltArgv(args), envs);
    }
    // The parent has to drop its copies of the write ends; while it held them, reading the other
    // ends would not reach the end of the output.
    close(out[1]);
    close(err[1]);
    return testsupport::collect(pid, out[0], err[0]);
  }

  std::string root_;
};

// A file that cannot be opened gives an empty string and no error, so the help test first asserts
// that its text is not empty.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(KELT_TEST_DATA) + "/frontdoor/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Cli, HelpPrintsTheLongHelpOnStandardOutput) {
  const std::string want = golden("help.txt");
  ASSERT_FALSE(want.empty());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"help"}, {"--help"}, {"-h"}, {"help", "record", "--bogus"}}) {
    const Ran r = run(words);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Cli, NoWordsPrintsTheShortUsage) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"--sarif"}, {"--report=x.html"}}) {
    const Ran r = run(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, golden("usage.txt"));
  }
}

TEST_F(Cli, MistypedCommandGetsTheNearestOne) {
  Ran r = run({"hlep"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unknown command \"hlep\". Did you mean \"help\"?\nRun `kelt help` for the list.\n");
  EXPECT_EQ(r.out, "");
  r = run({"xyz"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unknown command \"xyz\", and no folder or file of that name is here\nRun `kelt help` for the list.\n");
  // An existing folder of that name is a path, not a mistyped command.
  fs::create_directories(root_ + "/work/stauts");
  // Only the missing "unknown command" is checked: the run still ends with 2, but for another
  // reason.
  r = run({"stauts"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.err;
}

TEST_F(Cli, WrongCommandLinesExitTwoWithTheHelp) {
  Ran r = run({"dir", "--json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unknown option \"--json\"\n\n" + golden("help.txt"));
  r = run({"dir", "name", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kelt takes a path and an optional name, and nothing else\n\n" + golden("help.txt"));
  r = run({"self", "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "self takes no arguments, and it was given \"extra\"\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Cli, SelfShowsTheFingerprintOfTheProgramFile) {
  std::ifstream in(KELT_BINARY, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const Ran r = run({"self"});
  EXPECT_EQ(r.code, 0);
  // The version is spelled out here, so a change of version needs a change to this line.
  EXPECT_TRUE(r.out.starts_with("\n  this binary\n\n    version   0.1.49\n")) << r.out;
  EXPECT_NE(r.out.find("    sha256    " + platform::Sha256Hex(ss.str()) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    platform  linux/"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("somebody replaced the tool, and nothing it prints can be trusted.\n\n"));
}

TEST_F(Cli, ColourOnlyOnATerminalThatWantsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    Stdout how;
    bool colour;
  } cases[] = {
      {"terminal", {}, Stdout::kTerminal, true},
      {"NO_COLOR set", {"NO_COLOR=1"}, Stdout::kTerminal, false},
      {"NO_COLOR empty", {"NO_COLOR="}, Stdout::kTerminal, true},
      {"TERM=dumb", {"TERM=dumb"}, Stdout::kTerminal, false},
      {"pipe", {}, Stdout::kPipe, false},
  };
  for (const auto& c : cases) {
    const Ran r = run({"self"}, c.env, c.how);
    EXPECT_EQ(r.code, 0) << c.name;
    // A terminal turns a newline into carriage return and newline, so the text searched for stays
    // within one line. The plain cases must then hold no escape character at all.
    EXPECT_EQ(r.out.find("\x1b[1mthis binary\x1b[0m") != std::string::npos, c.colour) << c.name;
    if (!c.colour) EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.name;
  }
}

TEST_F(Cli, GateNeedsARule) {
  const Ran r = run({"--gate", "dir"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kelt: --gate needs at least one rule to answer, like --deny shell-pipe\n");
}

TEST_F(Cli, DenyListFile) {
  // One file covers the accepted forms: comments, a blank line, spaces around a rule, a carriage
  // return before the newline, and two rules on one line split by a comma.
  write("rules.txt", "# my rules\n\n  exec:scripts/** \r\nfetch, network-shell\n# end\n");
  write("empty.txt", "# only a comment\n\n   \n");
  write("typo.txt", "exec\nshel-pipe\n");
  write("colon.txt", "exec:\n");
  write("later.txt", "toolchain-downgrade\n");

  // A good list gets past every check of the rules to the plain run, which
  // here only finds that the path is missing (so nothing is recorded).
  Ran r = run({"--deny-from", "rules.txt", "./no-such-dir", "--gate"});
  EXPECT_EQ(r.code, 2);
  // The file is called rules.txt, so even a message that merely names it would fail the check for
  // "rule" below.
  EXPECT_EQ(r.err.find("deny"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("rule"), std::string::npos) << r.err;

  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--deny-from=empty.txt", "dir"},
       "kelt: empty.txt holds no rules, so nothing would be denied. An empty deny-list is almost always a "
       "mistake\n"},
      {{"--deny-from", "typo.txt", "dir"}, "kelt: typo.txt:2: \"shel-pipe\" is not a power kelt reads.\nDid you mean shell-pipe?\n"},
      {{"--deny-from", "colon.txt", "dir"},
       "kelt: colon.txt:1: --deny \"exec:\" ends at the colon, so it names no path. Drop the colon to deny exec everywhere\n"},
      {{"--deny-from", "missing.txt", "dir"}, "kelt: cannot read the deny-list at missing.txt: "},
      {{"--deny-from", "later.txt", "dir"}, "kelt: later.txt:1: \"toolchain-downgrade\" is a change between two versions"},
      {{"dir", "--deny-from"}, "kelt: --deny-from needs a file to read\n"},
      {{"dir", "--deny", "?"}, "kelt: the powers you can deny are:\n  auth-bypass\n  blockchain-c2\n"},
  };
  for (const auto& c : cases) {
    r = run(c.words);
    EXPECT_EQ(r.code, 2) << c.words[1];
    // Only the start is compared, because some messages go on with text not fixed here, such as
    // the system's reason after missing.txt.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
