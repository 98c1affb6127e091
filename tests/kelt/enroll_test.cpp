// enroll --watch as one step: the machine joins the fleet and its folder is
// put on a schedule by the watch command, with the job runner's tool
// answered by a script of the test's own, in folders of the test's own, as
// an unprivileged account when the suite runs as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "binary/init.h"
#include "compare/init.h"
#include "detect/init.h"
#include "fleet/fleet_fixture.h"
#include "fleet/token.h"
#include "compress/init.h"
#include "kelt/fleetcmd.h"
#include "schedule/installer.h"
#include "support/unprivileged.h"
#include "witness/witness.h"

namespace {

namespace fs = std::filesystem;

TEST(EnrollWatch, JoinsAndPutsTheFolderOnASchedule) {
  detect::Init();
  binary::Init();
  compare::Init();
  compression::Init();
  fleettest::FleetWorld w;
  const fleet::Team team = w.makeTeam();
  const std::string token = fleet::NewToken(fleet::Duration{24 * fleet::kHour}, false, "").value().String();
  // No machine folder can be made, so the machine file goes to the home.
  kelttest::writeText(w.places.machine, "not a folder");
  const std::string proj = w.root / "proj", out = w.root / "out.txt", crontab = w.root / "crontab.txt";
  fs::create_directories(proj);
  kelttest::writeText(proj + "/run.sh", "echo hello\n");
  witness::SetLogToolsForTest(w.root / "no-writer", w.root / "no-reader");
  schedule::SetToolRunnerForTest(
      [&crontab](const std::string& name, const std::vector<std::string>& args, const std::string& input) {
        if (name == "crontab" && args == std::vector<std::string>{"-l"}) {
          return schedule::ToolRun{"no crontab for nobody", "", false};
        }
        if (name == "crontab") std::ofstream(crontab, std::ios::binary) << input;
        return schedule::ToolRun{"", "", true};
      });
  if (geteuid() == 0) {
    for (const std::string& top : {w.root.path, w.places.root.path}) {
      for (const auto& e : fs::recursive_directory_iterator(top)) {
        (void)lchown(e.path().c_str(), testsupport::kNobody, testsupport::kNobody);
      }
      (void)lchown(top.c_str(), testsupport::kNobody, testsupport::kNobody);
    }
  }

  const int code = testsupport::RunUnprivileged([&] {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 3;
    const auto s = kelt::enrollCmd({"--team", token, "--to", w.shared, "--id", "box-1", "--name", "alpha", "--every",
                                    "90m", "--watch", " " + proj + " "});
    std::cout.flush();
    if (!s) {
      std::ofstream(out, std::ios::app) << "\nERROR " << s.error().message();
      return 1;
    }
    return 0;
  });
  schedule::SetToolRunnerForTest(nullptr);
  witness::SetLogToolsForTest("", "");
  const std::string said = kelttest::readText(out);
  ASSERT_EQ(code, 0) << said;
  EXPECT_TRUE(said.starts_with("alpha joined the fleet.\n\n  id       box-1\n  writes   " + w.shared +
                               "\n  every    1h30m0s\n\n\n  WATCHING  " + proj + ", checked every six hours\n"))
      << said;
  EXPECT_NE(said.find("  Taking the first picture now\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("Nothing is being watched"), std::string::npos);
  // One crontab line every six hours, and the first picture's run line in
  // the machine's own fleet file after its enrolment.
  const std::string line = kelttest::readText(crontab);
  EXPECT_TRUE(line.starts_with("0 */6 * * * /bin/sh '")) << line;
  const auto lines = fleettest::linesOf(w.shared + "/fleet/box-1.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"kind\":\"run\""), std::string::npos) << lines[1];
}

}  // namespace
