// The machine identity: its sources in order, and the parsers of the
// Windows tools' answers (built and checked as logic; nothing is run here).
#include "fleet/identity.h"

#include <gtest/gtest.h>

#include "fleet_fixture.h"
#include "platform/digest.h"

namespace fleet {
namespace {

using fleettest::TempDir;
using kelttest::writeText;

// Checks how a machine gets its raw identity and the fingerprint hashed from it, with files, host
// name and tool answers all supplied by the tests. A machine id file with content wins, and
// "host:" plus the host name is the fallback. The registry and hardware parsers are fed sample
// text first, and then hardwareID is followed as it asks one tool after another. The file list and
// host name are settings shared by the whole process, so they are reset after use.
TEST(MachineIdentity, FirstMachineIdFileThatHoldsSomethingElseTheHostName) {
  TempDir d("kelt-identity");
  writeText(d / "empty", "");
  writeText(d / "blank", " \n\t\n");
  writeText(d / "id", "  0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
  writeText(d / "other", "ffff\n");
  SetHostNameForTest("box");
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string raw;
  } cases[] = {
      {"first file", {d / "id", d / "other"}, "0f1e2d3c4b5a69788796a5b4c3d2e1f0"},
      {"empty, blank and missing files passed over", {d / "empty", d / "blank", d / "missing", d / "other"}, "ffff"},
      {"a folder is not a file", {d.path, d / "other"}, "ffff"},
      {"nothing in any file", {d / "empty", d / "missing"}, "host:box"},
  };
  for (const auto& c : cases) {
    SetMachineIDFilesForTest(c.files);
    EXPECT_EQ(rawMachineID(nullptr), c.raw) << c.name;
    // The fingerprint is the first 32 of the 64 hex digits of the SHA-256, so it shows half the
    // hash and never the raw id.
    EXPECT_EQ(Fingerprint(), platform::Sha256Hex(c.raw).substr(0, 32)) << c.name;
  }
  SetHostNameForTest(std::nullopt);
  EXPECT_EQ(rawMachineID(nullptr), "host:");
  EXPECT_EQ(Fingerprint(), Fingerprint());
  ResetIdentityForTest();
  // After the reset the value cannot be known ahead, so only its length is checked.
  EXPECT_EQ(Fingerprint().size(), 32u);
}

TEST(MachineIdentity, RegistryAnswer) {
  const struct {
    const char* name;
    const char* output;
    const char* want;
  } cases[] = {
      {"value line", "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
                     "    MachineGuid    REG_SZ    6f0c2a4e-1b7d-4c1a-9e55-0a1b2c3d4e5f\r\n\r\n",
       "6f0c2a4e-1b7d-4c1a-9e55-0a1b2c3d4e5f"},
      {"name only in other case", "    machineguid    REG_SZ    x\n", ""},
      {"too few fields", "MachineGuid REG_SZ\n", ""},
      {"last field is the name", "x MachineGuid MACHINEGUID\n    MachineGuid REG_SZ g\n", "g"},
      {"error text", "ERROR: The system was unable to find the specified registry key or value.\n", ""},
  };
  // A name in another case does not match, and a line whose last field is the name again is passed
  // over, so the "g" on the line after it is found.
  for (const auto& c : cases) EXPECT_EQ(registryValue(c.output), c.want) << c.name;
}

TEST(MachineIdentity, HardwareAnswer) {
  const struct {
    const char* name;
    const char* output;
    const char* want;
  } cases[] = {
      {"uuid", "UUID  \r\n4C4C4544-0051-3010-8052-B4C04F4A3732  \r\n\r\n", "4C4C4544-0051-3010-8052-B4C04F4A3732"},
      {"heading and zeros only", "uuid\r\n00000000-0000-0000-0000-000000000000\r\n", ""},
      {"all F", "UUID\nFFFFFFFF-FFFF-FFFF-FFFF-ffffffffffff\n", ""},
      {"placeholder then a real one", "UUID\n0000\nabc-1\n", "abc-1"},
  };
  // Answers made only of zeros or only of F, in either case, count as no id, and the search goes
  // on: "0000" is skipped and "abc-1" taken.
  for (const auto& c : cases) EXPECT_EQ(csproductUUID(c.output), c.want) << c.name;
}

TEST(MachineIdentity, WindowsToolsAreAskedInOrder) {
  std::vector<std::string> asked;
  std::map<std::string, std::string> answers;
  // Stands in for running a tool: it records the full command and gives nothing back unless the
  // test has stored an answer for exactly that text.
  ToolRunner run = [&](const std::string& tool, const std::vector<std::string>& args) -> std::optional<std::string> {
    std::string call = tool;
    for (const auto& a : args) call += " " + a;
    asked.push_back(call);
    auto it = answers.find(call);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  };
  const std::string reg64 = "D:\\Win\\System32\\reg.exe query HKLM\\SOFTWARE\\Microsoft\\Cryptography /v MachineGuid /reg:64";
  const std::string reg = "D:\\Win\\System32\\reg.exe query HKLM\\SOFTWARE\\Microsoft\\Cryptography /v MachineGuid";
  const std::string wmic = "D:\\Win\\System32\\wbem\\WMIC.exe csproduct get uuid";

  // With no answers at all, all three commands are tried and the result is empty.
  EXPECT_EQ(hardwareID(run, "D:\\Win"), "");
  EXPECT_EQ(asked, (std::vector<std::string>{reg64, reg, wmic}));

  asked.clear();
  answers[reg] = "  MachineGuid  REG_SZ  g-32\n";
  answers[wmic] = "UUID\nu-1\n";
  // The 64-bit query still fails and the plain one answers, so the third tool is not asked
  // although an answer is ready.
  EXPECT_EQ(hardwareID(run, "D:\\Win"), "g-32");
  EXPECT_EQ(asked, (std::vector<std::string>{reg64, reg}));

  answers.erase(reg);
  EXPECT_EQ(hardwareID(run, "D:\\Win"), "u-1");

  asked.clear();
  // An empty Windows folder falls back to C:\Windows.
  hardwareID(run, "");
  EXPECT_TRUE(asked.front().starts_with("C:\\Windows\\System32\\reg.exe ")) << asked.front();
}

}  // namespace
}  // namespace fleet
