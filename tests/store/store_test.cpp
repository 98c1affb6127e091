/*
 * Exercises a store of run records on real temporary folders: which folder a target's record lives
 * in, how runs and receipts are appended and loaded, and how damage is reported. A typical test
 * sets up a folder, calls Locate or Load, changes files behind the store's back, then checks the
 * returned value or sentence and what is left on disk. A loaded history keeps its list of runs in
 * memory, while its checks read the folder again, so changes made after loading are still seen.
 * Checks that hang on file permissions run under an unprivileged account, because root is not held
 * back by mode bits.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "platform/digest.h"
#include "platform/paths.h"
#include "store/anchor.h"
#include "store/machine.h"
#include "store/recordfile.h"
#include "store/record_fixture.h"

namespace {

using kelttest::modeOf;
using kelttest::OwnPlaces;
using kelttest::readText;
using kelttest::TempDir;
using kelttest::writeText;
namespace fs = std::filesystem;

// Folder names carry a prefix of this digest: the first 8 digits for a record beside the target,
// the first 16 for one under the machine or home folder.
std::string hex(const std::string& abs) { return platform::Sha256Hex(abs); }

// The result depends on the count alone, so two calls with the same number give equal inventories
// and different numbers give different ones. Digests are one letter repeated, cycling through a to
// f: entry f7 gets 64 times 'b', since 7 % 6 is 1.
inv::Inventory inventoryOf(int files) {
  inv::Inventory inv;
  inv.Step = "kelt";
  inv.Root = "/r";
  for (int i = 0; i < files; ++i) {
    inv::Entry e;
    e.Path = "f" + std::to_string(i);
    e.SHA256 = std::string(64, 'a' + i % 6);
    inv.Entries.push_back(e);
  }
  return inv;
}

TEST(SafeName, Table) {
  // The rows pin four rules: a stretch of unusable bytes becomes a single dash, dots and dashes
  // are trimmed from both ends, an empty result becomes "target", and 60 characters is the limit.
  // The two bytes of an accented letter give one dash, and the one at the end is trimmed, hence
  // "r-sum". The literal "a\xff" "b" is split because the b would otherwise be read as part of the
  // hex escape.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"proj", "proj"},
      {"a b", "a-b"},
      {"/", "target"},
      {"", "target"},
      {"...--", "target"},
      {"-.x.-", "x"},
      {"r\xc3\xa9sum\xc3\xa9", "r-sum"},
      // eight Cyrillic letters with a blank among them, then .txt
      {"\xd0\xb0\xd0\xb1\xd0\xb2\xd0\xb3 \xd0\xb4\xd0\xb5\xd0\xb6\xd0\xb7.txt", "txt"},
      {"a\xff" "b", "a-b"},
      {std::string(61, 'x'), std::string(60, 'x')},
      {"keep_this.name-1", "keep_this.name-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(store::safeName(c.in), c.want) << c.in;
}

TEST(Tag, IsTheAbsolutePathsHash) {
  EXPECT_EQ(store::Tag("/a/b"), hex("/a/b").substr(0, 8));
  // The path is normalised before hashing, so a trailing slash or a "." part does not give the
  // same target a second record. Letter case is kept, as the next check shows.
  EXPECT_EQ(store::Tag("/a/b/"), store::Tag("/a/./b"));
  EXPECT_NE(store::Tag("/a/B"), store::Tag("/a/b"));
}

TEST(Locate, BesideRecordUnderTheTargetsParent) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  // The slash at the end must not reach the folder name: the expected directory below is built
  // from the path without it.
  auto loc = store::Locate(target + "/");
  ASSERT_TRUE(loc) << loc.error().message();
  EXPECT_TRUE(loc->beside);
  EXPECT_EQ(loc->dir, t / ".kelt/proj-" + hex(target).substr(0, 8));
  EXPECT_TRUE(fs::is_directory(loc->dir));
  EXPECT_EQ(modeOf(loc->dir), 0700u);
  // No write bit for group or others on the shared parent folder, or another account could swap
  // the record folders inside it.
  EXPECT_EQ(modeOf(t / ".kelt") & 022, 0u);
  // Finding out whether the folder can be written must leave no trace in it.
  EXPECT_FALSE(fs::exists(loc->dir + "/.probe"));
  EXPECT_FALSE(fs::exists(places.machine));  // an unscheduled run never makes the machine folder
}

TEST(Locate, ExistingMachineRecordComesFirst) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  // A machine record is named by 16 digits of the path's hash, a dash and the target's name. Its
  // mere existence is enough here: the folder is empty and the run is not scheduled, yet it is
  // chosen over a place beside the target.
  std::string machineRec = places.machine + "/records/" + hex(target).substr(0, 16) + "-proj";
  fs::create_directories(machineRec);
  auto loc = store::Locate(target);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->dir, machineRec);
  EXPECT_FALSE(loc->beside);
  EXPECT_TRUE(store::underSystemRecords(loc->dir));
  // Records under the machine folder are readable by all accounts, while those elsewhere get 0600.
  EXPECT_EQ(store::RecordMode(loc->dir), 0644u);
}

TEST(Locate, ScheduledRunOfTheOwnerAdoptsTheBesideRecord) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  // This first, unscheduled call is what creates the beside folder that the scheduled call later
  // copies from.
  auto beside = store::Locate(target);
  ASSERT_TRUE(beside && beside->beside);
  // The list of runs is null, so there is no run an anchor would have to know, and the record is
  // carried over although no anchor was written. A record that does list a run needs one, as the
  // table test further down shows.
  writeText(beside->dir + "/history.json", "{\"target\": \"" + target + "\", \"runs\": null}\n");
  fs::create_directory(beside->dir + "/seals");
  writeText(beside->dir + "/seals/seal-0001.json", "{}");
  // Only real files and folders may be carried over. Copying this link, or the file it points to,
  // would bring something foreign into the machine's records.
  fs::create_symlink("/etc/passwd", beside->dir + "/link");

  setenv("KELT_SCHEDULED", "1", 1);
  auto loc = store::Locate(target);
  ASSERT_TRUE(loc);
  EXPECT_FALSE(loc->beside);
  EXPECT_TRUE(store::underSystemRecords(loc->dir));
  EXPECT_EQ(readText(loc->dir + "/history.json"), readText(beside->dir + "/history.json"));
  EXPECT_TRUE(fs::exists(loc->dir + "/seals/seal-0001.json"));
  // symlink_status looks at the name itself, so a copied link would be caught whatever it points
  // to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(loc->dir + "/link")));
  EXPECT_TRUE(fs::exists(beside->dir + "/history.json"));  // the beside record stays as it was
}

// A history of one run with receipt seal, as a run of target leaves it.
void writeOneRun(const std::string& dir, const std::string& target, const std::string& seal) {
  // Creates missing parents and accepts a folder that is already there, so the helper serves both
  // planted records and folders that Locate has just made.
  fs::create_directories(dir);
  // Only the history is written, with no run file and no receipt file. The decision whether a
  // record is this account's own therefore rests on the listed height and seal compared with the
  // anchor.
  writeText(dir + "/history.json", "{\"target\": \"" + target +
                                       "\", \"runs\": [{\"height\": 1, \"when\": \"2024-01-01T00:00:00Z\", "
                                       "\"target\": \"" + target + "\", \"file\": \"run-0001.json\", \"seal\": \"" +
                                       seal + "\", \"files\": 1}]}\n");
}

// Only a record this account's own anchor knows is carried into the
// machine's records: one shipped beside the target (or laid there by
// another account) would become the machine's baseline.
TEST(Locate, ScheduledRunAdoptsOnlyABesideRecordItsAnchorKnows) {
  struct Case {
    const char* name;
    const char* anchorSeal;  // nullptr: no anchor
    bool adopted;
  };
  const Case cases[] = {
      {"no anchor: shipped with the files", nullptr, false},
      {"the anchor knows the run", "aa11", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnPlaces places;
    TempDir t;
    std::string target = t / "proj";
    fs::create_directory(target);
    const std::string beside = t / ".kelt/proj-" + hex(target).substr(0, 8);
    writeOneRun(beside, target, "aa11");
    // The anchor has to exist before Locate is called, and it names the same height and seal, 1
    // and "aa11", that writeOneRun put in the history.
    if (c.anchorSeal != nullptr) ASSERT_TRUE(store::WriteAnchor(target, 1, c.anchorSeal));
    setenv("KELT_SCHEDULED", "1", 1);
    auto loc = store::Locate(target);
    ASSERT_TRUE(loc) << loc.error().message();
    EXPECT_TRUE(store::underSystemRecords(loc->dir));
    // Refusing the beside record is not an error: the scheduled run still gets its machine folder
    // in both cases, and only the presence of a history there tells them apart.
    EXPECT_EQ(fs::exists(loc->dir + "/history.json"), c.adopted);
  }
}

// A record the account did not make is passed over, with a sentence for
// the run to print, for one this account keeps at home.
TEST(Locate, PlantedBesideRecordIsPassedOver) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  const std::string beside = t / ".kelt/proj-" + hex(target).substr(0, 8);
  writeOneRun(beside, target, "bb22");
  // No anchor exists yet, so nothing vouches for the run with seal "bb22", and the choice falls to
  // the home folder.
  auto loc = store::Locate(target);
  ASSERT_TRUE(loc) << loc.error().message();
  EXPECT_FALSE(loc->beside);
  EXPECT_TRUE(loc->dir.starts_with(places.home + "/.kelt/")) << loc->dir;
  EXPECT_EQ(loc->passed, "the record in " + beside + " was not made by this account's own runs, so it is not compared against");

  // Once this account's runs are known, the one the anchor follows stays
  // its record; the planted one is still passed over.
  writeOneRun(loc->dir, target, "cc33");
  // The anchor now matches the home record's seal "cc33" and not the planted "bb22", so the second
  // call must return the same home folder and still report what it passed over.
  ASSERT_TRUE(store::WriteAnchor(target, 1, "cc33"));
  auto again = store::Locate(target);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dir, loc->dir);
  EXPECT_FALSE(again->passed.empty());

  // The anchor of this very record: it is this account's.
  ASSERT_TRUE(store::WriteAnchor(target, 1, "bb22"));
  // With the home record gone, the beside record is the one left to judge, and the anchor just
  // written matches it. An empty passed text means that nothing was skipped.
  fs::remove_all(loc->dir);
  auto own = store::Locate(target);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->dir, beside);
  EXPECT_EQ(own->passed, "");

  // Writable by others: anybody may have put runs in it.
  ::chmod(beside.c_str(), 0777);
  // The anchor still matches, but that is not enough: a folder with mode 0777 is refused whatever
  // its history says, and the sentence gives this other reason.
  auto open = store::Locate(target);
  ASSERT_TRUE(open);
  EXPECT_NE(open->dir, beside);
  EXPECT_EQ(open->passed, "the record in " + beside + " can be changed by other accounts, so it is not compared against");
}

// Made by another account (as root, a file handed to a second account).
TEST(Locate, RecordOfAnotherAccountIsPassedOver) {
  // Giving a file to another user id with lchown needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account";
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  std::string machineRec = places.machine + "/records/" + hex(target).substr(0, 16) + "-proj";
  writeOneRun(machineRec, target, "dd44");
  // The history file alone changes owner while its folder keeps the old one, so the check has to
  // look at the file as well.
  ASSERT_EQ(::lchown((machineRec + "/history.json").c_str(), 4242, 4242), 0);
  auto loc = store::Locate(target);
  ASSERT_TRUE(loc);
  EXPECT_NE(loc->dir, machineRec);
  EXPECT_EQ(loc->passed, "the record in " + machineRec + " was made by another account, so it is not compared against");
}

// A first run that had to keep its record at home keeps using it once the
// parent can be written: the record is not abandoned for a new one beside.
TEST(Locate, HomeRecordStaysTheRecordOnceTheParentIsWritable) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  auto home = store::HomeRecordDir(target);
  ASSERT_TRUE(home);
  // No anchor is written in this test, so the home record is kept without one, unlike a record
  // found beside the target.
  writeOneRun(*home, target, "ee55");
  ::chmod(home->c_str(), 0700);
  auto loc = store::Locate(target);
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->dir, *home);
  EXPECT_FALSE(loc->beside);
  // Not even the empty parent folder may appear beside the target, since the home record was found
  // first.
  EXPECT_FALSE(fs::exists(t / ".kelt"));
}

TEST(Locate, HomeRecordWhenTheParentCannotBeWritten) {
  OwnPlaces places;
  TempDir t;
  std::string target = t / "proj";
  fs::create_directory(target);
  std::string home = t / "home";
  fs::create_directory(home);
  // The home folder is handed to the unprivileged account, but the temporary folder around it is
  // not. That account can therefore write at home and not beside the target.
  kelttest::giveAway(home);
  // Each check returns its own number, so a failing rc names the first check that did not hold,
  // and 0 means all of them passed.
  int rc = kelttest::asUnprivileged([&] {
    store::SetHomeForTest(home);
    auto loc = store::Locate(target);
    if (!loc) return 1;
    if (loc->beside) return 2;
    if (loc->dir != home + "/.kelt/" + hex(target).substr(0, 16) + "-proj") return 3;
    if (modeOf(loc->dir) != 0700) return 4;
    if (store::ReadOnly(loc->dir)) return 5;
    // With neither a writable parent nor a home there is no place left for a record, so Locate
    // must fail with a sentence naming the target.
    store::SetHomeForTest(std::nullopt);
    auto none = store::Locate(target);
    if (none || none.error().message() != "cannot write beside " + target + " and cannot find a home folder")
      return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(fs::exists(t / ".kelt"));
}

TEST(Locate, AnotherAccountsBesideFolderIsNeverUsed) {
  OwnPlaces places;
  TempDir t;
  ::chmod(t.path.c_str(), 01777);  // a shared parent, like /tmp
  std::string target = t / "proj";
  fs::create_directory(target);
  // Planted by someone else before the first run.
  std::string planted = t / ".kelt/proj-" + hex(target).substr(0, 8);
  // The folder sits under the very name Locate would pick and is open to everybody, so only its
  // owner tells it apart from a usable one.
  fs::create_directories(planted);
  ::chmod((t / ".kelt").c_str(), 0777);
  ::chmod(planted.c_str(), 0777);
  std::string home = t / "home";
  fs::create_directory(home);
  kelttest::giveAway(home);
  // Without root the planted folder would belong to the same account that runs Locate, and the
  // test would prove nothing.
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account";
  int rc = kelttest::asUnprivileged([&] {
    store::SetHomeForTest(home);
    auto loc = store::Locate(target);
    if (!loc) return 1;
    if (loc->beside || !loc->dir.starts_with(home + "/.kelt/")) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Locate, KeepsItsOwnBesideRecordWhenItCanNoLongerBeWritten) {
  OwnPlaces places;
  TempDir t;
  std::string parent = t / "p";
  fs::create_directory(parent);
  kelttest::giveAway(parent);
  std::string target = parent + "/proj";
  std::string home = t / "home";
  fs::create_directory(home);
  kelttest::giveAway(home);
  int rc = kelttest::asUnprivileged([&] {
    store::SetHomeForTest(home);
    // The unprivileged account creates the target itself, in a parent it owns, so the first Locate
    // can place the record beside it.
    if (::mkdir(target.c_str(), 0755) != 0) return 1;
    auto first = store::Locate(target);
    if (!first || !first->beside) return 2;
    kelttest::writeText(first->dir + "/history.json", "{}");
    ::chmod(first->dir.c_str(), 0500);
    // The folder is now 0500 and cannot be written. Falling back to the home folder here would
    // split the target's history in two, so the old record must be returned and ReadOnly must
    // report its state.
    auto again = store::Locate(target);
    if (!again || again->dir != first->dir || !again->beside) return 3;
    if (!store::ReadOnly(again->dir)) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// A ".kelt" or "seals" that is a link would have the record made and
// written wherever it points.
TEST(Locate, LinkedRecordFoldersAreNeverWrittenThrough) {
  OwnPlaces places;
  TempDir t;
  TempDir elsewhere;
  fs::create_directory(t / "proj");
  // The link leads to a writable folder, so a check that followed it would find nothing wrong.
  // Locate has to look at the link itself and move on to the home folder.
  fs::create_symlink(elsewhere.path, t / ".kelt");
  auto loc = store::Locate(t / "proj");
  ASSERT_TRUE(loc) << loc.error().message();
  EXPECT_FALSE(loc->beside);
  EXPECT_TRUE(loc->dir.starts_with(places.home + "/.kelt/")) << loc->dir;
  EXPECT_TRUE(fs::is_empty(elsewhere.path));

  auto h = store::Load(loc->dir, t / "proj");
  ASSERT_TRUE(h);
  // The same trap one level down: the record folder is real, but its receipts would land in the
  // other folder. Append is given a seal so that it has a reason to write there.
  fs::create_symlink(elsewhere.path, loc->dir + "/seals");
  const store::Seal s = store::NewSeal("proj", inventoryOf(1), {}, std::nullopt);
  auto r = h->Append(inventoryOf(1), s, platform::Now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), loc->dir + "/seals is a link, and a record never holds one, so it is not trusted");
  EXPECT_TRUE(fs::is_empty(elsewhere.path));
  // Reading is refused with the same sentence as writing, so receipts planted behind the link are
  // not taken for this record's own.
  auto seals = h->Seals();
  ASSERT_FALSE(seals);
  EXPECT_EQ(seals.error().message(), r.error().message());
}

TEST(Machine, RelativeHomeIsNoHome) {
  // Drops any places set for tests, so that HomeDir takes the environment into account.
  store::ResetPlacesForTest();
  const char* was = ::getenv("HOME");
  // The text is copied at once, because setenv may invalidate the pointer getenv returned.
  // Afterwards that pointer serves only to tell a variable that was unset from one that was empty.
  const std::string saved = was ? was : "";
  ::setenv("HOME", "relative/home", 1);
  auto home = store::HomeDir();
  // Either no home or an absolute one is accepted, but the relative value must not come through:
  // it would make the record's place depend on the current directory.
  EXPECT_TRUE(!home || home->starts_with("/")) << *home;
  if (was) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(RecordPlaces, UnderSystemRecordsUsesTheSlash) {
  OwnPlaces places;
  std::string rec = places.machine + "/records";
  EXPECT_TRUE(store::underSystemRecords(rec));
  EXPECT_TRUE(store::underSystemRecords(rec + "/abc-x"));
  // A plain prefix comparison would accept this path, because "recordsX" starts with "records".
  // The folder itself counts as inside, but a neighbour does not.
  EXPECT_FALSE(store::underSystemRecords(places.machine + "/recordsX/abc"));
  EXPECT_FALSE(store::underSystemRecords(places.machine));
  EXPECT_FALSE(store::underSystemRecords("/elsewhere/.kelt/x"));
  EXPECT_EQ(store::RecordMode("/elsewhere/.kelt/x"), 0600u);
}

TEST(Writable, StaleProbeDoesNotBlock) {
  TempDir t;
  writeText(t / "precious", "keep");
  // Opening the probe by name and following this link would empty or overwrite the file behind it.
  // The probe must remove the link itself, then find the folder writable.
  fs::create_symlink(t / "precious", t / ".probe");
  EXPECT_TRUE(store::writable(t.path));
  EXPECT_EQ(readText(t / "precious"), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / ".probe")));
  EXPECT_FALSE(store::writable(t / "missing"));
}

TEST(History, AppendAndLoadRoundTrip) {
  OwnPlaces places;
  TempDir t;
  std::string dir = t / "rec";
  fs::create_directory(dir);
  auto h = store::Load(dir, "/some/target");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->Last());
  EXPECT_EQ(h->Dir(), dir);

  inv::Inventory first = inventoryOf(2);
  store::Seal s1 = store::NewSeal("target", first, {}, std::nullopt);
  // Nanoseconds since 1970 in UTC, then the zone's offset in seconds. The instant is 19:19:57 UTC
  // on 2025-12-15, which with 3600 seconds added is written further down as 20:19:57 with +01:00.
  platform::Time when{1765826397123456789, 3600};
  auto r1 = h->Append(first, s1, when);
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(r1->Height, 1);
  EXPECT_EQ(r1->File, "run-0001.json");
  EXPECT_EQ(r1->Seal, s1.ID);
  EXPECT_EQ(r1->Files, 2);
  // A run without a receipt is accepted and gets an empty seal. Damage later reports it, because
  // run 1 does have one.
  auto r2 = h->Append(inventoryOf(3), std::nullopt, when);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->Seal, "");

  EXPECT_EQ(modeOf(dir + "/history.json"), 0600u);
  EXPECT_EQ(modeOf(dir + "/run-0001.json") & 0600, 0600u);
  EXPECT_EQ(modeOf(dir + "/seals/seal-0001.json"), 0644u & ~static_cast<unsigned>(umask(umask(0))));
  EXPECT_FALSE(fs::exists(dir + "/seals/seal-0002.json"));

  // The ordered parser keeps keys in file order, which the comparison of the key list below relies
  // on. The default json type would sort them.
  auto j = nlohmann::ordered_json::parse(readText(dir + "/history.json"));
  EXPECT_EQ(j["target"], "/some/target");
  EXPECT_EQ(j["runs"][0]["when"], "2025-12-15T20:19:57.123456789+01:00");
  EXPECT_EQ(j["runs"][1]["seal"], "");  // written also when empty
  std::vector<std::string> keys;
  for (auto& [k, v] : j["runs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"height", "when", "target", "file", "seal", "files"}));

  auto back = store::Load(dir, "/some/target");
  ASSERT_TRUE(back);
  // The reloaded list must equal the one in memory, so nanoseconds, zone offset and empty seals
  // all have to survive the file.
  EXPECT_EQ(back->Runs, h->Runs);
  // Run 2 went without a receipt where the record keeps them.
  EXPECT_EQ(back->Damage(),
            std::vector<std::string>{"run 2 has no receipt, though this record keeps one for every run"});
  auto inv1 = back->LoadInventory(back->Runs[0]);
  ASSERT_TRUE(inv1);
  EXPECT_EQ(inv1->Entries.size(), 2u);
  auto seals = back->Seals();
  ASSERT_TRUE(seals);
  ASSERT_EQ(seals->size(), 1u);
  EXPECT_EQ((*seals)[0], s1);
}

TEST(History, LoadSortsRefusesDamageAndForgetsOtherTargets) {
  TempDir t;
  writeText(t / "history.json",
            R"({"target":"/x","runs":[{"height":2,"file":"b"},{"height":1,"file":"a"},{"height":2,"file":"c"}]})");
  // The trailing slash still matches the stored "/x". The three runs come back sorted by height,
  // and the two of height 2 keep their order in the file, b before c, so the sort has to be
  // stable.
  auto h = store::Load(t.path, "/x/");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->Runs.size(), 3u);
  EXPECT_EQ(h->Runs[0].File, "a");
  EXPECT_EQ(h->Runs[1].File, "b");
  EXPECT_EQ(h->Runs[2].File, "c");
  // A run without a "when" loads with the zero time and does not make the file damaged.
  EXPECT_TRUE(store::IsZero(h->Runs[0].When));

  // A history of another target is no error: the result is an empty list that already carries the
  // new target.
  auto other = store::Load(t.path, "/y");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->Runs.empty());
  EXPECT_EQ(other->Target, "/y");

  writeText(t / "history.json", "{\"runs\": 5}");
  auto bad = store::Load(t.path, "/x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("the history file is damaged: ")) << bad.error().message();
}

TEST(History, Damage) {
  TempDir t;
  // The folder for receipts is there, but no run in the table names a receipt, and no row expects
  // a complaint about one. Receipts are expected only once a listed run has one.
  fs::create_directory(t / "seals");
  struct Case {
    const char* name;
    // Heights should run from 1 without gaps. For {2, 2} that means run 1 is missing and run 2 is
    // doubled, while {1, 3000000} skips 2999998 runs that must be reported as one range.
    std::vector<int64_t> heights;
    std::vector<std::string> want;
  } cases[] = {
      {"gap", {1, 2, 4}, {"run 3 is gone from the record"}},
      {"twice", {2, 2}, {"run 1 is gone from the record", "run 2 is listed twice"}},
      {"whole", {1, 2, 3}, {}},
      {"a claim of millions is one sentence", {1, 3000000}, {"runs 2 to 2999999 are gone from the record"}},
  };
  for (const auto& c : cases) {
    store::History h;
    std::string dir = t.path;
    auto loaded = store::Load(dir, "/x");
    ASSERT_TRUE(loaded);
    h = *loaded;
    for (int64_t ht : c.heights) {
      store::Run r;
      r.Height = ht;
      r.File = fmt::format("run-{:04d}.json", ht);
      // Every listed run gets its file, so that only faults in the heights show up. The files stay
      // in the folder for the later cases, and run-0002.json is used again after the loop.
      writeText(t / r.File, "{}");
      h.Runs.push_back(r);
    }
    EXPECT_EQ(h.Damage(), c.want) << c.name;
  }

  auto loaded = store::Load(t.path, "/x");
  store::History h = *loaded;
  store::Run gone;
  gone.Height = 1;
  // No case wrote a file of this name, so the missing file is reported under the run's height, 1,
  // and not under the number in the file name.
  gone.File = "run-0009.json";
  gone.Seal = "abc";
  store::Run noSeal;
  noSeal.Height = 2;
  noSeal.File = "run-0002.json";
  h.Runs = {gone, noSeal};
  EXPECT_EQ(h.Damage(), (std::vector<std::string>{"run 1 is listed but its record file is gone",
                                                   "run 1 is listed but its receipt is gone",
                                                   "run 2 has no receipt, though this record keeps one for every run"}));

  // A receipt cut short, a run file replaced by a link, and a receipt
  // deleted and then replaced by a newer one under its name.
  TempDir r;
  auto fresh = store::Load(r.path, "/x");
  ASSERT_TRUE(fresh);
  std::optional<store::Seal> prev;
  for (int i = 0; i < 3; ++i) {
    // Each seal is built on the one before, which links the three receipts into a chain.
    prev = store::NewSeal("x", inventoryOf(1), {}, prev);
    ASSERT_TRUE(fresh->Append(inventoryOf(1), prev, platform::Now()));
  }
  // The text breaks off before the closing brace, so it cannot be parsed and is reported as
  // damaged, not gone.
  writeText(r / "seals/seal-0003.json", "{\"release\": \"x\"");
  fs::remove(r / "run-0001.json");
  // The link points to a real file, so a check that followed it would find run 1 in order.
  fs::create_symlink(t / "run-0002.json", r / "run-0001.json");
  // This receipt is well formed but has another id than run 2 lists. Receipts are matched by id,
  // so run 2's own counts as gone even though the file name exists.
  writeText(r / "seals/seal-0002.json", store::EncodeSeal(store::NewSeal("y", inventoryOf(5), {}, std::nullopt)));
  EXPECT_EQ(fresh->Damage(),
            (std::vector<std::string>{
                "run 1 is listed but its record file is a link, which a record never holds",
                "run 2 is listed but its receipt is gone", "run 3 is listed but its receipt is damaged"}));
}

TEST(History, ReceiptFoundByIdWhenTheLedgerIsAheadOfTheHistory) {
  OwnPlaces places;
  TempDir t;
  // An older ledger stays after the history was started again.
  auto h = store::Load(t.path, "/x");
  ASSERT_TRUE(h);
  std::optional<store::Seal> prev;
  for (int i = 0; i < 3; ++i) {
    prev = store::NewSeal("x", inventoryOf(1), {}, prev);
    ASSERT_TRUE(h->Append(inventoryOf(1), prev, platform::Now()));
  }
  // Only the history and the run files go. The three receipts stay, so the ledger is longer than
  // the new list of runs.
  fs::remove(t / "history.json");
  for (int i = 1; i <= 3; ++i) fs::remove(t / fmt::format("run-{:04d}.json", i));

  auto fresh = store::Load(t.path, "/x");
  ASSERT_TRUE(fresh);
  auto seals = fresh->Seals();
  ASSERT_TRUE(seals);
  // The new seal must follow the last receipt on disk, not start a new chain, although the run it
  // belongs to will have height 1.
  store::Seal next = store::NewSeal("x", inventoryOf(2), {}, seals->back());
  auto r = fresh->Append(inventoryOf(2), next, platform::Now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Height, 1);
  // The new seal does not replace seal 1, so the ledger still links up.
  auto after = fresh->Seals();
  ASSERT_TRUE(after);
  // Four receipts mean that run 1 did not overwrite seal-0001.json. Its receipt therefore sits
  // under another number, and the empty Damage below shows that it is found by its id.
  ASSERT_EQ(after->size(), 4u);
  EXPECT_TRUE(store::CheckLedger(*after).empty());
  EXPECT_TRUE(fresh->Damage().empty());
}

// What a run killed before its history was written left (its run file,
// its receipt, half-written files) is cleared by the next run, never taken
// for an edit of the history.
TEST(History, AppendClearsWhatAnInterruptedRunLeft) {
  TempDir t;
  auto h = store::Load(t.path, "/x");
  ASSERT_TRUE(h);
  std::optional<store::Seal> prev;
  for (int i = 0; i < 2; ++i) {
    prev = store::NewSeal("x", inventoryOf(1), {}, prev);
    ASSERT_TRUE(h->Append(inventoryOf(1), prev, platform::Now()));
  }
  // The orphan is a proper receipt that continues the chain. What makes it a leftover is that no
  // run in the history lists it.
  const store::Seal orphan = store::NewSeal("x", inventoryOf(2), {}, prev);
  writeText(t / "run-0003.json", "stray");
  writeText(t / "seals/seal-0003.json", store::EncodeSeal(orphan));
  writeText(t / "history.json.new", "{");
  writeText(t / "seals/seal-0003.json.new", "{");
  writeText(t / "victim", "mine");
  // Clearing has to remove the link and leave its target alone, which the check of the victim's
  // text confirms.
  fs::create_symlink(t / "victim", t / "run-0004.json");

  // Loaded afresh, as the next run would do after one was killed.
  auto loaded = store::Load(t.path, "/x");
  ASSERT_TRUE(loaded);
  auto cleared = loaded->ClearLeftovers();
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, (std::vector<std::string>{"history.json.new", "run-0003.json", "run-0004.json",
                                                 "seals/seal-0003.json.new", "seals/seal-0003.json"}));
  EXPECT_EQ(readText(t / "victim"), "mine");
  // Built on the last listed receipt and not on the orphan. Had the orphan stayed, two receipts
  // would follow the same one and the ledger would not link up.
  const store::Seal next = store::NewSeal("x", inventoryOf(3), {}, prev);
  auto r = loaded->Append(inventoryOf(3), next, platform::Now());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Height, 3);
  EXPECT_TRUE(loaded->Damage().empty());
  auto seals = loaded->Seals();
  ASSERT_TRUE(seals);
  EXPECT_TRUE(store::CheckLedger(*seals).empty());

  // Another target's record in the folder is its own: nothing is cleared,
  // and the run file of that name stops the append.
  auto other = store::Load(t.path, "/y");
  ASSERT_TRUE(other);
  const std::string before = readText(t / "history.json");
  // For "/y" the loaded list is empty, so the next height is 1, but run-0001.json already belongs
  // to "/x". Append must stop before touching anything.
  auto refused = other->Append(inventoryOf(1), std::nullopt, platform::Now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "run 1 is already on disk but not in the list of runs. Somebody edited " + t / "history.json" +
                ". Compare against a copy you hold yourself");
  EXPECT_EQ(readText(t / "history.json"), before);
  EXPECT_TRUE(fs::exists(t / "run-0003.json"));
}

TEST(History, HistoryThatIsALinkIsRefusedAndNeverWrittenThrough) {
  TempDir t;
  auto h = store::Load(t.path, "/x");
  ASSERT_TRUE(h);
  // One good run first, so that h holds a list in memory from before the link was put in place.
  ASSERT_TRUE(h->Append(inventoryOf(1), std::nullopt, platform::Now()));
  writeText(t / "victim", "mine");
  fs::remove(t / "history.json");
  fs::create_symlink(t / "victim", t / "history.json");
  // Loading it and writing it are both refused plainly.
  const std::string sentence = t / "history.json" + " is a link, and a record never holds one, so it is not trusted";
  auto refused = store::Load(t.path, "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), sentence);
  auto r = h->Append(inventoryOf(1), std::nullopt, platform::Now());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), sentence);
  EXPECT_EQ(readText(t / "victim"), "mine");
  // A refused append must not change the list in memory either: the last run is still 1.
  ASSERT_TRUE(h->Last());
  EXPECT_EQ(h->Last()->Height, 1);
  EXPECT_FALSE(fs::exists(t / "run-0002.json"));
}

// A write that failed half way (a full disk, a history file that cannot be
// replaced) must not leave the run's files behind: the next run would take
// them for an edited history and stop on every run after.
TEST(History, FailedHistoryWriteLeavesNoFilesOfTheRun) {
  TempDir t;
  auto h = store::Load(t.path, "/x");
  ASSERT_TRUE(h);
  const store::Seal s1 = store::NewSeal("x", inventoryOf(1), {}, std::nullopt);
  ASSERT_TRUE(h->Append(inventoryOf(1), s1, platform::Now()));
  const std::string before = readText(t / "history.json");
  fs::remove(t / "history.json");
  // A file cannot replace a directory, so the last step of the append fails after the run file and
  // the receipt were due to be written.
  fs::create_directory(t / "history.json");
  // NewSeal takes the address of this inventory, so it is a named object that outlives the call.
  const inv::Inventory cause = inventoryOf(1);
  const store::Seal s2 = store::NewSeal("x", inventoryOf(2), {&cause}, s1);
  EXPECT_FALSE(h->Append(inventoryOf(2), s2, platform::Now()));
  EXPECT_FALSE(fs::exists(t / "run-0002.json"));
  EXPECT_FALSE(fs::exists(t / "seals/seal-0002.json"));
  // Only the files of the failed run are taken back. The receipt of run 1 has to stay.
  EXPECT_TRUE(fs::exists(t / "seals/seal-0001.json"));

  fs::remove(t / "history.json");
  writeText(t / "history.json", before);
  auto again = store::Load(t.path, "/x");
  ASSERT_TRUE(again);
  // The same seal s2 is used again. That works only because nothing of the failed attempt is left
  // under run 2's names.
  auto r = again->Append(inventoryOf(2), s2, platform::Now());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Height, 2);
  EXPECT_TRUE(again->Damage().empty());
}

// A run file too large for one piece is written piece by piece: whole when
// every write goes through, and not at all when one of the later ones fails.
TEST(History, LargeRunFileIsWholeOrAbsent) {
  TempDir t;
  // Enough entries for the encoded file to need at least three writes, which the fault below
  // depends on.
  inv::Inventory big = inventoryOf(30000);
  std::vector<std::string> runWrites;
  // The hook is asked at each write step and returns an error number to fail that step with, or 0
  // to let it go on. It counts only the writes of run-0001.json and fails the third with a full
  // disk.
  store::SetWriteFaultForTest([&](store::WriteStep step, std::string_view name) {
    if (step == store::WriteStep::kWrite && name == "run-0001.json") runWrites.push_back(std::string(name));
    return (step == store::WriteStep::kWrite && name == "run-0001.json" && runWrites.size() == 3) ? ENOSPC : 0;
  });
  auto h = store::Load(t.path, "/x");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->Append(big, std::nullopt, platform::Now()));
  // The hook refers to the local counter and would fail other writes too, so it is taken out
  // before the second attempt.
  store::SetWriteFaultForTest({});
  // Exactly three writes: after the failing one no further piece is tried.
  EXPECT_EQ(runWrites.size(), 3u);
  EXPECT_FALSE(fs::exists(t / "run-0001.json"));
  EXPECT_FALSE(fs::exists(t / "run-0001.json.new"));
  EXPECT_FALSE(fs::exists(t / "history.json"));

  auto again = store::Load(t.path, "/x");
  ASSERT_TRUE(again);
  auto r = again->Append(big, std::nullopt, platform::Now());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readText(t / "run-0001.json"), inv::EncodeInventory(big));
}

TEST(Answer, StampCarriesAcceptedAndScheduled) {
  TempDir t;
  // The times are 22:13:20 and 22:23:20.5 UTC on 2023-11-14, ten minutes and half a second apart.
  // The half second shows that fractions are kept and written without trailing zeros.
  platform::Time t1{1700000000000000000, 0}, t2{1700000600500000000, 0};
  ASSERT_TRUE(store::StampAnswer(t.path, t1, 3, false));
  auto j = nlohmann::ordered_json::parse(readText(t / "last-answer.json"));
  // An accepted height of 0 is left out of the file, while the scheduled time is written even when
  // it is zero. LastScheduled reads that zero time as none.
  EXPECT_EQ(j.dump(), R"({"when":"2023-11-14T22:13:20Z","height":3,"scheduled":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(modeOf(t / "last-answer.json"), 0644u & ~static_cast<unsigned>(umask(umask(0))));
  EXPECT_FALSE(store::LastScheduled(t.path));

  ASSERT_TRUE(store::MarkAccepted(t.path, 5));
  // The stamp must carry over the accepted height 5 written just before, even though its own
  // height is only 4.
  ASSERT_TRUE(store::StampAnswer(t.path, t2, 4, true));
  auto a = store::readAnswer(t.path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Height, 4);
  EXPECT_EQ(a->Accepted, 5);
  EXPECT_EQ(a->When, t2);
  EXPECT_EQ(store::Accepted(t.path), 5);
  auto sched = store::LastScheduled(t.path);
  ASSERT_TRUE(sched);
  EXPECT_EQ(*sched, t2);
  EXPECT_EQ(nlohmann::json::parse(readText(t / "last-answer.json"))["when"], "2023-11-14T22:23:20.5Z");
}

TEST(Answer, MarkAccepted) {
  TempDir t;
  writeText(t / "last-answer.json", R"({"when":"2023-11-14T22:13:20Z","height":2,"accepted":5})");
  std::string before = readText(t / "last-answer.json");
  // 3 is below the accepted 5, so the call succeeds but leaves the file unchanged byte for byte:
  // the accepted height does not go down.
  ASSERT_TRUE(store::MarkAccepted(t.path, 3));
  EXPECT_EQ(readText(t / "last-answer.json"), before);

  TempDir fresh;
  ASSERT_TRUE(store::MarkAccepted(fresh.path, 3));
  auto a = store::readAnswer(fresh.path);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Height, 0);
  EXPECT_EQ(a->Accepted, 3);
  // Without an earlier answer the height stays 0 but the time must be set, because an answer with
  // a zero time is read as none and the accepted height would be lost with it.
  EXPECT_FALSE(store::IsZero(a->When));
}

TEST(Answer, LastAnswerFallsBackToTheHistory) {
  TempDir t;
  EXPECT_FALSE(store::LastAnswer(t.path));
  // The runs are listed out of order on purpose. Load would sort them and end with 2, but this
  // fallback takes the last entry as it stands, which is height 1.
  writeText(t / "history.json",
            R"({"target":"/x","runs":[{"height":2,"when":"2024-01-02T03:04:05Z"},{"height":1,"when":"2024-01-01T00:00:00Z"}]})");
  auto la = store::LastAnswer(t.path);
  ASSERT_TRUE(la);
  EXPECT_EQ(la->Height, 1);  // the last run in the file's own order
  writeText(t / "last-answer.json", R"({"when":"0001-01-01T00:00:00Z","height":9})");
  EXPECT_FALSE(store::readAnswer(t.path));  // a zero time is no answer
  la = store::LastAnswer(t.path);
  ASSERT_TRUE(la);
  EXPECT_EQ(la->Height, 1);
  // A file that cannot be parsed counts as nothing accepted, and the caller gets 0 instead of an
  // error.
  writeText(t / "last-answer.json", "garbage");
  EXPECT_EQ(store::Accepted(t.path), 0);
}

TEST(ReadOnly, HistoryThatCannotBeWritten) {
  TempDir t;
  std::string dir = t / "rec";
  fs::create_directory(dir);
  // The folder belongs to the unprivileged account and can be written, so the read-only history
  // file alone must make the record count as read-only.
  kelttest::giveAway(dir);
  writeText(dir + "/history.json", "{}");
  ::chmod((dir + "/history.json").c_str(), 0444);
  kelttest::giveAway(dir + "/history.json");
  int rc = kelttest::asUnprivileged([&] {
    if (!store::ReadOnly(dir)) return 1;
    ::chmod((dir + "/history.json").c_str(), 0644);
    if (store::ReadOnly(dir)) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

TEST(Machine, OwnsMachineProbesOnceAndClearsAStaleProbe) {
  OwnPlaces places;
  std::filesystem::create_directories(places.machine);
  kelttest::writeText(places.root / "victim", "mine");
  // A stale probe that is a link, as in the test of writable: it has to be removed without
  // touching the file it points to.
  std::filesystem::create_symlink(places.root / "victim", places.machine + "/.writable");
  EXPECT_TRUE(store::OwnsMachine());
  EXPECT_EQ(kelttest::readText(places.root / "victim"), "mine");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(places.machine + "/.writable")));
  // Being able to write the machine folder is not enough to keep a record there. The run must also
  // be scheduled, and only the value "1" counts as that, not "yes".
  EXPECT_FALSE(store::KeepsMachineRecord());
  setenv("KELT_SCHEDULED", "1", 1);
  EXPECT_TRUE(store::KeepsMachineRecord());
  setenv("KELT_SCHEDULED", "yes", 1);
  EXPECT_FALSE(store::KeepsMachineRecord());
}

TEST(Machine, TheRealMachineFolderIsFixed) {
  // Test places have to be dropped first, or the fixed paths would be hidden. The test only
  // compares names and writes nothing there.
  store::ResetPlacesForTest();
  EXPECT_EQ(store::MachineDir(), "/var/lib/kelt");
  EXPECT_EQ(store::MachineRecords(), "/var/lib/kelt/records");
}

}  // namespace

namespace {

// The checks of a record of five runs, started at the checkpoint of run
// checkpointAt, after spoil changed the folder t.
struct CheckedFrom {
  // Whether StartAt accepted the checkpoint. If it did not, the other fields describe a check that
  // began at run 1.
  bool fit = false;
  std::vector<std::string> damage;
  size_t sealsRead = 0;
  std::vector<compare::Finding> breaks;
};

// Uses EXPECT throughout, because the ASSERT macros return without a value and cannot stand in a
// function that returns one.
CheckedFrom checkedFrom(int64_t checkpointAt, const std::function<void(const TempDir&)>& spoil) {
  TempDir t;
  auto h = store::Load(t.path, "/x");
  EXPECT_TRUE(h);
  std::optional<store::Seal> prev;
  store::Checkpoint cp;
  for (int i = 1; i <= 5; ++i) {
    prev = store::NewSeal("x", inventoryOf(i), {}, prev);
    EXPECT_TRUE(h->Append(inventoryOf(i), prev, platform::Now()));
    // Taken right after the append, so it describes the record as it stood at that height, before
    // the later runs were added.
    if (i == checkpointAt) cp = h->CheckpointHere();
  }
  if (spoil) spoil(t);
  // A second load makes the checks see the spoiled folder as a new run would, not the list still
  // held by h.
  auto loaded = store::Load(t.path, "/x");
  EXPECT_TRUE(loaded);
  CheckedFrom out;
  // Must come before Damage and Seals, since it sets the run from which both of them start.
  out.fit = loaded->StartAt(cp);
  out.damage = loaded->Damage();
  auto seals = loaded->Seals();
  EXPECT_TRUE(seals);
  out.sealsRead = seals->size();
  // The ledger check has to be told about the receipts below the start. Otherwise the first one
  // read, which follows a receipt that was not read, would look like a broken link.
  out.breaks = store::CheckLedger(*seals, loaded->ReceiptsBelow());
  return out;
}

// Replaces the first match only, and returns the text unchanged when there is none.
std::string replacedOnce(std::string history, const std::string& from, const std::string& to) {
  const size_t at = history.find(from);
  if (at != std::string::npos) history.replace(at, from.size(), to);
  return history;
}

// Gives the receipt at rel another file count, its id left as it was.
void editReceipt(const TempDir& t, const std::string& rel) {
  // The result still parses and can still be found by its id, so Damage does not notice the edit.
  // Only the ledger check, which compares content with the chain, can.
  auto seal = nlohmann::json::parse(readText(t / rel));
  seal["files"] = seal["files"].get<int>() + 10;
  writeText(t / rel, seal.dump(2) + "\n");
}

}  // namespace

// A run's checks start at the checkpoint this account wrote when the record
// fits it, and read only the receipts from there on; anything that makes it
// not fit (a file gone below it, its past rewritten, its own receipt
// edited) sends the checks back to run 1, where they say what is wrong.
TEST(History, ChecksStartAtACheckpointThatFits) {
  OwnPlaces places;
  // The expected number of receipts read follows from the start: 5 reads one, 3 reads receipts 3
  // to 5, and a refused checkpoint reads all that are left, which is 4 when one was removed. The
  // row at index 5 is used again after the loop, so rows must not be moved or inserted before it.
  struct Case {
    const char* name;
    int64_t at;
    std::function<void(const TempDir&)> spoil;
    bool fit;
    size_t sealsRead;
    std::vector<std::string> damage;
  } cases[] = {
      {"fits", 5, nullptr, true, 1, {}},
      {"fits lower", 3, nullptr, true, 3, {}},
      {"an old receipt gone", 5, [](const TempDir& t) { fs::remove(t / "seals/seal-0002.json"); }, false, 4,
       {"run 2 is listed but its receipt is gone"}},
      {"an old run file gone", 5, [](const TempDir& t) { fs::remove(t / "run-0003.json"); }, false, 5,
       {"run 3 is listed but its record file is gone"}},
      {"a receipt above it gone", 3, [](const TempDir& t) { fs::remove(t / "seals/seal-0004.json"); }, true, 2,
       {"run 4 is listed but its receipt is gone"}},
      {"its own receipt edited", 5,
       [](const TempDir& t) { editReceipt(t, "seals/seal-0005.json"); },
       false, 5, {}},
      {"its past rewritten", 5,
       [](const TempDir& t) {
         const std::string history = readText(t / "history.json");
         // Index 1 is run 2. Its id is swapped for one that no receipt has, so run 2's receipt is
         // reported as gone although all five files are still there and read.
         const std::string one = nlohmann::json::parse(history)["runs"][1]["seal"];
         writeText(t / "history.json", replacedOnce(history, one, std::string(64, 'b')));
       },
       false, 5, {"run 2 is listed but its receipt is gone"}},
      // The bound's price: a receipt below the checkpoint edited in place is
      // left to the ledger's own check (kelt verify), not found by every run.
      {"a receipt below it edited in place", 5,
       [](const TempDir& t) { editReceipt(t, "seals/seal-0002.json"); },
       true, 1, {}},
  };
  for (const auto& c : cases) {
    const CheckedFrom got = checkedFrom(c.at, c.spoil);
    EXPECT_EQ(got.fit, c.fit) << c.name;
    EXPECT_EQ(got.sealsRead, c.sealsRead) << c.name;
    EXPECT_EQ(got.damage, c.damage) << c.name;
    // The chain is required to be whole only in the two untouched cases. The spoiled ones are
    // judged by fit, count and damage.
    if (std::string(c.name).starts_with("fits")) EXPECT_TRUE(got.breaks.empty()) << c.name;
  }
  // An edited receipt the checks read breaks the chain.
  EXPECT_FALSE(checkedFrom(5, cases[5].spoil).breaks.empty());
}
