// Enrolment, the machine file, run lines and the manager's lines, on a
// fleet of the test's own: what each writes, byte for byte where it
// matters, and what each refuses.
#include "fleet/endpoint.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fleet/read.h"
#include "fleet/token.h"
#include "fleet_fixture.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;
using fleettest::FleetWorld;
using fleettest::linesOf;
using kelttest::modeOf;
using kelttest::readText;
using kelttest::writeText;

// Runs the enrolling, reporting and managing calls against real files in temporary folders and
// reads back what they left. Building an Enrolled publishes a team into the shared folder and
// mints a join token, which Enroll needs before it can write anything. Enroll then leaves two
// things that the tests hold against each other: the first signed line in the shared folder and a
// machine file with the last number and signature. Report, or Queue followed by SendQueued, goes
// on from that machine file, so each new line carries the signature of the one before.
struct Enrolled : FleetWorld {
  Team team = makeTeam();
  Token token = NewToken(Duration{30 * 24 * kHour}, false, "").value();

  // An empty dest means the world's own shared folder, so lineFile("web-1") is shared +
  // "/fleet/web-1.jsonl"; a test that enrols into a second folder passes that one.
  std::string lineFile(const std::string& id, const std::string& dest = "") const {
    return (dest.empty() ? shared : dest) + "/fleet/" + id + ".jsonl";
  }
  // Keeps the machine folder from being made, so the per-user place is used.
  void blockMachineFolder() { writeText(places.machine, "not a folder"); }
};

// Every line parses and writes back to its own bytes, and openssl accepts
// its signature under key (standard base64).
void expectSound(const std::vector<std::string>& lines, const std::string& key, const std::string& scratch) {
  // Keys travel as base64 text, while verify and the openssl helper take the raw bytes.
  const std::string pub = *platform::Base64Decode(key, platform::kStdBase64);
  for (const auto& text : lines) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
    // with its own checks.
    auto l = ParseLine(text);
    ASSERT_TRUE(l) << text;
    // signable works from the parsed fields, not from the text, so a line that did not write back
    // to its own bytes could not be checked against what was signed.
    EXPECT_EQ(Marshal(*l), text);
    EXPECT_TRUE(verify(pub, signable(*l), l->Sig)) << text;
    // The second opinion is dropped where /usr/bin/openssl does not run; the check by verify above
    // still holds there.
    if (fleettest::haveOpenssl()) {
      EXPECT_TRUE(fleettest::opensslVerifies(scratch, pub, signable(*l),
                                             *platform::Base64Decode(l->Sig, platform::kStdBase64)))
          << text;
    }
  }
}

TEST(Enrol, WritesOneEnrolmentLineAndAnOwnerOnlyMachineFile) {
  Enrolled w;
  // Name, interval and id are all left to their defaults: the host name, 24 hours, and the hash of
  // "host:testhost", because the fixture lists no machine id files.
  Endpoint ep = Enroll(w.token.String(), w.shared, "", Duration{0}, "").value();
  EXPECT_EQ(ep.ID, hashID("host:testhost"));
  EXPECT_EQ(ep.Name, "testhost");
  EXPECT_EQ(ep.Every.nanos, 24 * kHour);
  EXPECT_EQ(ep.Team, w.team.ID);
  EXPECT_EQ(ep.Dest, w.shared);
  EXPECT_EQ(ep.Seq, 1);

  auto lines = linesOf(w.lineFile(ep.ID));
  ASSERT_EQ(lines.size(), 1u);
  const Line l = ParseLine(lines[0]).value();
  // The key, join proof and signature differ from run to run, so they are spliced in from the
  // results. This comparison therefore settles key order and layout only; the join proof and the
  // signature are checked on their own below.
  EXPECT_EQ(lines[0], R"({"format":"kelt-fleet","format_version":1,"kind":"enroll","team":")" + w.team.ID +
                          R"(","id":")" + ep.ID + R"(","name":"testhost","seq":1,"when":"2026-03-05T10:00:00Z",)"
                          R"("key":")" + ep.Pub + R"(","join":")" + l.Join + R"(","every":"24h0m0s","sig":")" +
                          l.Sig + R"("})");
  EXPECT_EQ(l.Join, joinProof(w.token.ID, w.token.Secret, ep.ID, ep.Pub));
  // The machine file remembers the signature of the last line written, which the next line will
  // carry as its prev.
  EXPECT_EQ(ep.Prev, l.Sig);
  EXPECT_EQ(modeOf(w.lineFile(ep.ID)), 0644u);
  expectSound(lines, ep.Pub, w.root.path);

  const std::string file = w.places.machine + "/endpoint.json";
  // The order matters: the machine folder comes first and the home folder is the fallback.
  EXPECT_EQ(EndpointPaths(), (std::vector<std::string>{file, w.places.home + "/.kelt/endpoint.json"}));
  EXPECT_EQ(readText(file), "{\n  \"team\": \"" + ep.Team + "\",\n  \"id\": \"" + ep.ID +
                                "\",\n  \"name\": \"testhost\",\n  \"pub\": \"" + ep.Pub + "\",\n  \"priv\": \"" +
                                ep.Priv + "\",\n  \"dest\": \"" + w.shared +
                                "\",\n  \"every\": \"24h0m0s\",\n  \"joined\": \"2026-03-05T10:00:00Z\",\n"
                                "  \"seq\": 1,\n  \"prev\": \"" + l.Sig + "\"\n}\n");
  // The file holds the private key, so only its owner may read it, although the folder around it
  // is open to all at 0755.
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(w.places.machine), 0755u);
  EXPECT_FALSE(fs::exists(file + ".new"));
  EXPECT_EQ(LoadEndpoint().value(), ep);
  // An Ed25519 private key in the 64-byte form is the 32-byte seed followed by the public key, so
  // the part from byte 32 on must equal Pub.
  EXPECT_EQ(ep.privateKey()->substr(32), *platform::Base64Decode(ep.Pub, platform::kStdBase64));

  // With no name and no host name to fall back on.
  SetHostNameForTest(std::nullopt);
  // A name of blanks counts as no name. The id is given here, so only the name has to fall back.
  EXPECT_EQ(Enroll(w.token.String(), w.shared, " ", Duration{-5}, "box-2")->Name, "unnamed machine");
}

TEST(Enrol, AgainKeepsTheChainUnlessTheIdOrTheFolderChanges) {
  Enrolled w;
  w.blockMachineFolder();
  Endpoint first = Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1").value();
  // In the home folder the directory is closed to others as well, unlike the machine folder's
  // 0755.
  EXPECT_EQ(modeOf(w.places.home + "/.kelt"), 0700u);
  EXPECT_EQ(modeOf(w.places.home + "/.kelt/endpoint.json"), 0600u);

  // The clock moves only through pass. Without this hour a rewritten Joined would equal the old
  // one and the check below would show nothing.
  w.pass(kHour);
  Endpoint again = Enroll(w.token.String(), w.shared, "web two", Duration{2 * kHour}, "web-1").value();
  // Same id and same folder: key, number and joining time stay, while name and interval take the
  // new values in the machine file alone.
  EXPECT_EQ(again.Pub, first.Pub);
  EXPECT_EQ(again.Seq, 1);
  EXPECT_EQ(again.Joined, first.Joined);
  EXPECT_EQ(again.Name, "web two");
  EXPECT_EQ(again.Every.nanos, 2 * kHour);
  EXPECT_EQ(LoadEndpoint().value(), again);
  EXPECT_EQ(linesOf(w.lineFile("web-1")).size(), 1u) << "the same enrolment writes no second line";

  // A new id starts a new chain: a fresh key, numbering from 1 again, and a line file of its own
  // beside web-1's.
  Endpoint renamed = Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-9").value();
  EXPECT_NE(renamed.Pub, first.Pub);
  EXPECT_EQ(renamed.Seq, 1);
  EXPECT_EQ(linesOf(w.lineFile("web-9")).size(), 1u);

  // Another shared folder of the same fleet gets its own enrolment line.
  const std::string moved = w.root / "moved";
  ASSERT_TRUE(PublishTeam(moved, w.team));
  Endpoint there = Enroll(w.token.String(), moved, "web", Duration{kHour}, "web-9").value();
  // The id is the same as before, so the changed folder alone is what brings the new key.
  EXPECT_NE(there.Pub, renamed.Pub);
  EXPECT_EQ(there.Dest, moved);
  auto lines = linesOf(w.lineFile("web-9", moved));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ParseLine(lines[0])->Kind, "enroll");

  // A relative folder is kept as the absolute one it means.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the checks, and a
  // failing one cannot leave later tests in the wrong place.
  fs::current_path(w.root.path);
  Endpoint rel = Enroll(w.token.String(), "moved", "web", Duration{kHour}, "web-9").value();
  fs::current_path(cwd);
  EXPECT_EQ(rel.Dest, moved);
  // An unchanged key shows that "moved" was recognised as the folder already enrolled in; taken as
  // a different one, it would have started a new chain.
  EXPECT_EQ(rel.Pub, there.Pub);
}

TEST(Enrol, RefusesAndWritesNothing) {
  Enrolled w;
  const std::string nofleet = w.root / "empty";
  // This folder exists but has no fleet folder inside, which sets it apart from the case where no
  // folder is named at all.
  fs::create_directories(nofleet);
  const std::string swapped = w.root / "swapped";
  Team other = NewTeam("ops").value();
  Team forged = w.team;
  forged.Pub = other.Pub;  // the right id with another key
  // Publishing accepts the mismatched pair, so it is Enroll that has to notice that the id does
  // not belong to the key.
  ASSERT_TRUE(PublishTeam(swapped, forged));
  // The refusal ends with the id in quotes, so each bad id below adds its own text to this common
  // start.
  const std::string idText = "a machine id is 1 to 64 letters, digits, \".\", \"_\" or \"-\" (and not \"manager\"), not ";
  const struct {
    const char* name;
    std::string token, folder, id;
    std::string error;
  } cases[] = {
      {"token without a point", "abc", w.shared, "", "that join token is not in the right shape"},
      {"no folder", w.token.String(), "  ", "", "no folder to write receipts into. Pass --to"},
      {"no fleet there", w.token.String(), nofleet, "",
       nofleet + "/fleet holds no fleet. Run 'kelt team init' and point it here"},
      {"team file with a swapped key", w.token.String(), swapped, "",
       "the fleet's team file in " + swapped + " does not match its own key. Run 'kelt team init --to " + swapped +
           "' on the machine you manage from"},
      {"id climbing out", w.token.String(), w.shared, "../x", idText + "\"../x\""},
      {"id with a slash", w.token.String(), w.shared, "a/b", idText + "\"a/b\""},
      {"id with a blank", w.token.String(), w.shared, "a b", idText + "\"a b\""},
      {"id not ASCII", w.token.String(), w.shared, "caf\xC3\xA9", idText + "\"caf\xC3\xA9\""},
      {"id too long", w.token.String(), w.shared, std::string(65, 'a'), idText + "\"" + std::string(65, 'a') + "\""},
      {"the manager's file", w.token.String(), w.shared, "manager", idText + "\"manager\""},
  };
  for (const auto& c : cases) {
    auto ep = Enroll(c.token, c.folder, "n", Duration{kHour}, c.id);
    ASSERT_FALSE(ep) << c.name;
    // The whole message is compared, because a case refused for another reason than the one it is
    // named after would otherwise pass.
    EXPECT_EQ(ep.error().message(), c.error) << c.name;
  }
  // Neither of the two places may hold a machine file, or a later Report would take the machine
  // for enrolled.
  EXPECT_FALSE(fs::exists(w.places.machine + "/endpoint.json"));
  EXPECT_FALSE(fs::exists(w.places.home + "/.kelt/endpoint.json"));
  EXPECT_FALSE(fs::exists(swapped + "/fleet/x.jsonl"));
  // The published team file is the only thing allowed here, so a line file under any id would show
  // up.
  for (const auto& e : fs::directory_iterator(w.fleetDir())) EXPECT_EQ(e.path().filename(), "team.json");
  // 64 characters is the longest id accepted, one less than the refused case. It comes last
  // because it succeeds and writes files.
  EXPECT_TRUE(Enroll(w.token.String(), w.shared, "n", Duration{kHour}, std::string(64, 'a')));
}

TEST(Report, WithoutAMachineFileWritesNothing) {
  // The plain world publishes no team, so the fleet folder does not exist yet and the last check
  // can show that Report did not create it.
  FleetWorld w;
  auto s = Report("/srv", "quiet", 0, {}, {}, "", 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "this machine is not enrolled in a fleet");
  EXPECT_FALSE(LoadEndpoint());
  EXPECT_FALSE(fs::exists(w.fleetDir()));
}

TEST(Report, AppendsOneChainedRunLinePerRun) {
  Enrolled w;
  w.blockMachineFolder();
  Endpoint ep = Enroll(w.token.String(), w.shared, "web", Duration{12 * kHour}, "web-1").value();
  w.pass(kHour);
  ASSERT_TRUE(Report("/srv/app", "gained", 1, {{"x<y&z", std::vector<std::string>{"fetch"}}}, {},
                     "0123456789abcdef", 1));
  w.pass(kHour);
  ASSERT_TRUE(Report("/srv/app", "quiet", 0, {}, {}, "0123456789abcdef", 0));

  auto lines = linesOf(w.lineFile("web-1"));
  ASSERT_EQ(lines.size(), 3u);
  const Line enrol = ParseLine(lines[0]).value();
  const Line run = ParseLine(lines[1]).value();
  const Line quiet = ParseLine(lines[2]).value();
  // The name and the 12 hour interval come from the machine file, as Report is not given them. The
  // time is 10:00 plus the hour passed, and the empty list after gained leaves no key behind.
  EXPECT_EQ(lines[1], R"({"format":"kelt-fleet","format_version":1,"kind":"run","team":")" + w.team.ID +
                          R"(","id":"web-1","name":"web","seq":2,"when":"2026-03-05T11:00:00Z","every":"12h0m0s",)"
                          R"("run":{"watched":"/srv/app","verdict":"gained","files":1,"gained":[{"path":)"
                          R"("x\u003cy\u0026z","powers":["fetch"]}],"tool":"0123456789abcdef","exit":1},)"
                          R"("prev":")" + enrol.Sig + R"(","sig":")" + run.Sig + R"("})");
  // Enrolment took number 1, so the two runs are 2 and 3.
  EXPECT_EQ(quiet.Seq, 3);
  EXPECT_EQ(quiet.Prev, run.Sig);
  expectSound(lines, ep.Pub, w.root.path);

  Endpoint now = LoadEndpoint().value();
  // After each line the machine file moves on to its number and signature; a stale pair would make
  // the next line repeat a number or point at the wrong one.
  EXPECT_EQ(now.Seq, 3);
  EXPECT_EQ(now.Prev, quiet.Sig);
  EXPECT_EQ(modeOf(w.places.home + "/.kelt/endpoint.json"), 0600u);
  EXPECT_FALSE(fs::exists(w.places.home + "/.kelt/endpoint.json.new"));
}

// A fleet folder that cannot be reached keeps the run's line waiting; the
// next run that can reach it sends the missed line first, in the chain,
// dated when its run answered.
TEST(Report, LinesThatCouldNotBeSentWaitAndGoOutWithTheNext) {
  Enrolled w;
  w.blockMachineFolder();
  ASSERT_TRUE(Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1"));
  const std::string away = w.root / "away";
  fs::rename(w.fleetDir(), away);
  // A plain file in place of the fleet folder stops writes even for root, whom taking permissions
  // away would not hold back.
  writeText(w.fleetDir(), "the share is gone");

  w.pass(kHour);
  // Queue succeeds while the share is gone, since the line waits beside the machine file.
  ASSERT_TRUE(Queue(RunBody{"/srv/app", "gained", 1, {{"install.sh", std::vector<std::string>{"fetch"}}}, {}, "", 1}));
  // The failed send must leave the queue file in place, or the run would be lost.
  EXPECT_FALSE(SendQueued());
  EXPECT_TRUE(fs::exists(w.places.home + "/.kelt/endpoint.queue"));

  fs::remove(w.fleetDir());
  fs::rename(away, w.fleetDir());
  w.pass(kHour);
  ASSERT_TRUE(Queue(RunBody{"/srv/app", "quiet", 0, {}, {}, "", 0}));
  auto sent = SendQueued();
  ASSERT_TRUE(sent) << sent.error().message();
  // One call sends both: the run kept from 11:00 and the one just queued at 12:00.
  EXPECT_EQ(*sent, 2);

  auto lines = linesOf(w.lineFile("web-1"));
  ASSERT_EQ(lines.size(), 3u);
  const Line missed = ParseLine(lines[1]).value();
  const Line next = ParseLine(lines[2]).value();
  EXPECT_EQ(missed.Run->Verdict, "gained");
  EXPECT_EQ(missed.Run->Gained[0].Path, "install.sh");
  // The clock reads 12:00 when this line goes out, so 11:00 shows that the time was taken when the
  // run was queued.
  EXPECT_EQ(missed.When, fleettest::at("2026-03-05T11:00:00Z"));
  EXPECT_EQ(missed.Name, "web");
  EXPECT_EQ(next.Run->Verdict, "quiet");
  // Numbers follow the order in the queue: the missed run gets 2 and this one 3.
  EXPECT_EQ(next.Seq, 3);
  EXPECT_EQ(next.Prev, missed.Sig);
  expectSound(lines, LoadEndpoint()->Pub, w.root.path);
  EXPECT_EQ(LoadEndpoint()->Seq, 3);
  EXPECT_FALSE(fs::exists(w.places.home + "/.kelt/endpoint.queue"));
  // An empty queue is a success with a count of 0, not an error.
  EXPECT_EQ(SendQueued().value(), 0);
}

// Two accounts of one machine share its identity: each that keeps its own
// machine file enrols as a machine of its own, and an id whose line file
// another account keeps is refused rather than broken with a second key.
TEST(Enrol, EachAccountOfAMachineHasItsOwnId) {
  Enrolled w;
  w.blockMachineFolder();
  Endpoint ep = Enroll(w.token.String(), w.shared, "", Duration{0}, "").value();
  // The suffix is the name of the effective user, the account the files are written under.
  const struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(ep.ID, hashID("host:testhost") + "-" + pw->pw_name);
  // Enrolling again without an id is the same enrolment.
  EXPECT_EQ(Enroll(w.token.String(), w.shared, "", Duration{0}, "")->Pub, ep.Pub);

  // Giving a file to another user needs root, so the second half is skipped for ordinary accounts.
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account";
  writeText(w.lineFile("box-1"), "");
  // The file is empty, so its owner alone decides the refusal; there is no line or key inside to
  // compare with.
  ASSERT_EQ(lchown(w.lineFile("box-1").c_str(), 4242, 4242), 0);
  auto taken = Enroll(w.token.String(), w.shared, "", Duration{0}, "box-1");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "the machine id \"box-1\" is already enrolled in this fleet by another account, and one id belongs to one "
            "enrolment. Give this one its own with --id");
  EXPECT_EQ(linesOf(w.lineFile("box-1")).size(), 0u);
}

TEST(Report, AMachineFileThisAccountCannotWriteBackGetsNoLine) {
  Enrolled w;
  w.blockMachineFolder();
  ASSERT_TRUE(Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1"));
  const std::string kelt = w.places.home + "/.kelt";
  // Readable by the other account, but not its to write: the line file
  // and the lock would take its writes, the folder of the machine file not.
  chmod(kelt.c_str(), 0755);
  chmod((kelt + "/endpoint.json").c_str(), 0644);
  writeText(kelt + "/endpoint.lock", "");
  chmod((kelt + "/endpoint.lock").c_str(), 0666);
  chmod(w.fleetDir().c_str(), 0777);
  chmod(w.lineFile("web-1").c_str(), 0666);
  // The lambda's number comes back as rc: 0 for the expected refusal, 1 if Report succeeded, 2 if
  // it failed with another message, 9 if the account did not change.
  const int rc = kelttest::asUnprivileged([] {
    if (geteuid() == 0) return 9;  // still root: the test proves nothing
    auto s = Report("/srv", "quiet", 0, {}, {}, "", 0);
    return s ? 1 : s.error().message().ends_with("cannot be written back by this account, so no line was sent")
                       ? 0
                       : 2;
  });
  EXPECT_EQ(rc, 0);
  // Only the enrolment line is there: had the run line gone out without the machine file moving
  // on, the next run would have used number 2 again.
  EXPECT_EQ(linesOf(w.lineFile("web-1")).size(), 1u);
  EXPECT_EQ(LoadEndpoint()->Seq, 1);
}

TEST(Report, NeverWritesThroughAPlantedLink) {
  Enrolled w;
  ASSERT_TRUE(Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1"));
  writeText(w.root / "victim", "keep\n");
  fs::remove(w.lineFile("web-1"));
  // The link sits exactly where the line file belongs, so an append that followed it would land in
  // victim.
  fs::create_symlink(w.root / "victim", w.lineFile("web-1"));
  auto s = Report("/srv", "quiet", 0, {}, {}, "", 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), w.lineFile("web-1") + " is not a plain file");
  EXPECT_EQ(readText(w.root / "victim"), "keep\n");
  EXPECT_EQ(LoadEndpoint()->Seq, 1) << "a line not written moves nothing on";
}

TEST(Report, AWriteCutShortKeepsTheNumberAndTheNextLineWhole) {
  Enrolled w;
  ASSERT_TRUE(Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1"));
  // The size with only the enrolment line is the base for the limit set in the child.
  const auto size = fs::file_size(w.lineFile("web-1"));
  // The limit holds for a whole process, and lowering the hard value cannot be undone without
  // privilege, so it is set in a child that then ends.
  pid_t pid = fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write come back short or with an error for Report to handle.
    signal(SIGXFSZ, SIG_IGN);
    // Room for ten more bytes in the line file: the line goes out cut short.
    rlimit lim{static_cast<rlim_t>(size + 10), static_cast<rlim_t>(size + 10)};
    setrlimit(RLIMIT_FSIZE, &lim);
    // Exit code 0 stands for the refusal hoped for. _exit runs no destructors, so the child does
    // not clear away the folders the parent still uses.
    _exit(Report("/srv", "quiet", 0, {}, {}, "", 0) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cut-short write was taken for a line";
  // The ten bytes that fitted are still in the file, so the next line has to cope with a fragment
  // before it.
  EXPECT_EQ(fs::file_size(w.lineFile("web-1")), size + 10);
  EXPECT_EQ(LoadEndpoint()->Seq, 1);
  ASSERT_TRUE(Report("/srv", "quiet", 0, {}, {}, "", 0));
  auto f = Read(w.shared, std::nullopt, w.now);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(f->Machines.size(), 1u);
  // The fragment is not counted as a run, and the full line after it is not swallowed by it.
  EXPECT_EQ(f->Machines[0].Runs, 1);
  EXPECT_LE(f->Machines[0].Broken.size(), 1u);
  for (const auto& n : f->Machines[0].Broken) EXPECT_EQ(n, "a line in this machine's file is not readable");
}

TEST(Report, RunsAtOnceLeaveAnUnbrokenChain) {
  Enrolled w;
  ASSERT_TRUE(Enroll(w.token.String(), w.shared, "web", Duration{kHour}, "web-1"));
  constexpr int kRuns = 6;
  std::vector<pid_t> kids;
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = fork();
    // Each child starts from the same machine file, so two that read number 1 together would both
    // write 2 unless they take turns. _exit leaves the shared temporary folders to the parent.
    if (pid == 0) _exit(Report("/srv/" + std::to_string(i), "quiet", 0, {}, {}, "", 0) ? 0 : 1);
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    // Every child must have ended before the file is read, or lines could still be missing.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = linesOf(w.lineFile("web-1"));
  ASSERT_EQ(lines.size(), 1u + kRuns);
  // The order of the children is open, but the numbers must follow the file: index 0 is the
  // enrolment with 1, and index 6 the last run with 7.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(ParseLine(lines[i])->Seq, static_cast<int64_t>(i + 1));
  auto f = Read(w.shared, std::nullopt, w.now).value();
  ASSERT_EQ(f.Machines.size(), 1u);
  EXPECT_EQ(f.Machines[0].Runs, kRuns);
  // The index after << is evaluated only when the check fails, that is, when the list has a first
  // entry.
  EXPECT_TRUE(f.Machines[0].Broken.empty()) << f.Machines[0].Broken[0];
  EXPECT_EQ(LoadEndpoint()->Seq, 1 + kRuns);
}

TEST(Manage, WritesTeamSignedAcksAndRevokes) {
  Enrolled w;
  // Blanks around target, name and note are cut off, and an about of 0 leaves the key out, as the
  // first expected line shows.
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", " web-1 ", " ann ", " seen ", 0));
  w.pass(kSecond);
  ASSERT_TRUE(Manage(w.shared, w.team, "ack", "web-1", "ann", "", 4));
  w.pass(kSecond);
  // The 7 does not appear in the expected revoke line: about is written for an ack only.
  ASSERT_TRUE(Manage(w.shared, w.team, "revoke", "web-1", "bob", "gone", 7));
  auto e = Manage(w.shared, w.team, "enroll", "web-1", "", "", 0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "only a revoke or an ack goes in the manager's file");

  auto lines = linesOf(w.fleetDir() + "/manager.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  const std::string head = R"({"format":"kelt-fleet","format_version":1,"kind":")";
  // Manager lines carry the team's id in both fields, number 0 and no prev, so they form no chain
  // as machine lines do.
  const std::string team = R"(","team":")" + w.team.ID + R"(","id":")" + w.team.ID + R"(","seq":0,"when":")";
  EXPECT_EQ(lines[0], head + "ack" + team + R"(2026-03-05T10:00:00Z","target":"web-1","by":"ann","note":"seen",)"
                          R"("sig":")" + ParseLine(lines[0])->Sig + R"("})");
  // The about of 4 is written, and by is followed directly by sig because the empty note is left
  // out.
  EXPECT_NE(lines[1].find(R"("target":"web-1","about":4,"by":"ann","sig":")"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], head + "revoke" + team + R"(2026-03-05T10:00:02Z","target":"web-1","by":"bob",)"
                          R"("note":"gone","sig":")" + ParseLine(lines[2])->Sig + R"("})");
  // These lines are signed with the team's key, not with that of a machine.
  expectSound(lines, w.team.Pub, w.root.path);
}

}  // namespace
}  // namespace fleet
