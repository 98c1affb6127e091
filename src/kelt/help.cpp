// The short usage and the long help, built once from fixed texts.
#include <fmt/format.h>

#include "console/ui.h"
#include "kelt/frontdoor.h"

namespace kelt {

using namespace console;

namespace {

// Turns constant tables into two strings, a short usage and a long help, and hands out references
// to them. The short one is the title, the kUsage rows and a pointer to the long one; the long one
// strings together the introduction, a worked build example, two lists of command forms and a
// paragraph for each entry of kParagraphs. Running prose goes through wrap, while command lines
// are added as they stand, so their breaks are set by hand. The tables are constexpr, so they are
// ready whenever the first call comes, and their order is the order on the screen.
constexpr std::string_view kTitle = "Keltwatch - report files that no upstream step explains";

// Help paragraphs are wrapped to this many characters of text.
constexpr size_t kTextWidth = 72;
// A command paragraph sets its word in a field this wide.
constexpr size_t kField = 9;

// One row of text in either help: kUsage puts says beside form on a single line, while kParagraphs
// sets form as a hanging word and wraps says next to it. Both pointers must be non-null, since
// they are formatted as C strings.
struct Form {
  const char* form;
  const char* says;
};

// Nothing wraps these rows, so each says has to be short enough for one line. The forms share a
// field of 21 characters in buildShort, and a longer form would push its text out of the column.
constexpr Form kUsage[] = {
    {"kelt <path>", "scan a folder or file and compare to last time"},
    {"kelt diff", "compare an update to the version already run"},
    {"kelt profile <path>", "list what one copy can do"},
    {"kelt watch <path>", "keep watching a folder"},
    {"kelt setup", "install the scheduled checks"},
    {"kelt status", "whether the checks are alive and quiet"},
};

// Each element is one paragraph. Neighbouring literals join into one string, so the comma alone
// ends a paragraph, and a piece that continues needs its own space before the closing quote. Line
// breaks in the source do not show, because wrap sets the lines anew.
constexpr const char* kIntro[] = {
    "That is the whole tool. It walks the folder or file at <path>, opening archives, packages and disk "
    "images as it goes, reads what every file can make a machine do, and says which files are new or "
    "changed since last time and which of them gained a power they did not have before. The name, when "
    "given, is what the target is called in reports.",
    "kelt setup asks what this program is put on and which folder to watch, and installs the check with "
    "launchd, systemd, cron or Task Scheduler, whichever the machine has. kelt setup --status says when "
    "each check last ran, and kelt setup --remove takes everything back out.",
    "A target's record lives beside it when kelt can write there, and under your home folder otherwise. "
    "There are no flags and no configuration file to set. Every run becomes the baseline for the next "
    "one, so a change is reported once.",
};

// Printed without wrapping. forms puts two spaces before an element, not before each of its lines,
// so an entry too long for one line carries its own newline and eight spaces, which sets the
// continuation six columns deeper than the command.
constexpr const char* kEveryday[] = {
    "kelt <path> [name]",
    "kelt diff --old <path> --new <path> [--json | --sarif] [--deny <power>]",
    "kelt <path> --report <file.html>",
    "kelt <path> --deny <power>[:<glob>]        (exit 5 when a rule is broken)",
    "kelt <path> --deny <power> --gate",
    "kelt profile <path>",
    "kelt timeline <oldest> ... <newest> | --dir <folder>",
    "kelt watch <path> [--every=1h|6h|12h|24h] [--no-sudo] [--yes]\n"
    "        [--report <file.html>]",
    "kelt watch --list | <path> --stop",
    "kelt setup [--where=<spot>] [--path=<dir>] [--every=1h|6h|12h|24h]\n"
    "        [--schedule=launchd|systemd|cron|schtasks|none] [--yes] [--no-sudo]\n"
    "        [--witness=<folder off this machine> | --no-witness]",
    "kelt setup --status | --remove | --list",
    "kelt status",
    "kelt self",
};

// Same layout rule as kEveryday. These forms are typed in by hand and not drawn from the flag
// sets, so an option added to or dropped from a handler has to be changed here too, and in its
// paragraph below where that names it.
constexpr const char* kPipeline[] = {
    "kelt record --step <name> --dir <folder> --out <file.json> [--unpack]\n"
    "        [--exclude frag]",
    "kelt check --target <file.json> --cause <file.json> [--cause ...]\n"
    "        [--watch <file>] [--previous <file.json>] [--opaque]",
    "kelt seal --release <name> --target <file.json> --cause <file.json> ...\n"
    "        --ledger <dir> [--into <release dir>]",
    "kelt compare --seal <seal.json> --previous <seal.json>",
    "kelt verify <seal.json> ... (oldest first) | --ledger <dir>",
    "kelt audit --artifact <path> [--ledger <dir>]",
    "kelt team init --to <folder> | token | retire <machine> | ack <machine>\n"
    "        | list",
    "kelt enroll --team <token> --to <folder> [--name <machine>] [--every 24h]\n"
    "        [--watch <path>] | --status | --remove",
    "kelt fleet [<folder>] [--report <file.html>] [--export <file.csv>] [--all]",
    "kelt witness <path> [--days 14]",
    "kelt accept <path>",
    "kelt snapshots [--path <dir>]",
    "kelt hook npm [--remove] | git [--remove] | snapshot\n"
    "        | check [--json | --sarif]",
    "kelt sbom --manifest <sbom.json> --dir <folder> [--json]",
    "kelt dpkg [--db /var/lib/dpkg] [--json]",
    "kelt rpm [--db /var/lib/rpm] [--json]",
};

// A form here should have at most nine characters, the width of kField. Some texts promise exit
// codes that the front door carries out: --gate says that 2 and 4 survive and that only a broken
// rule gives 5, which matches plainRun turning every other code into 0. Change the two together.
constexpr Form kParagraphs[] = {
    {"record",
     "walks one build step's folder and writes its inventory: every file with its SHA-256, size and "
     "powers. --unpack opens archives and packages too; --exclude leaves out paths that hold a fragment. "
     "Nothing is judged here; the inventory is what check compares."},
    {"check",
     "compares the shipped output (--target) with the inventories of its inputs (--cause, once per "
     "input) and reports every file of the output that no input contains. --watch names a file of globs "
     "for the entry points to watch, --previous compares with an earlier output so that changes are "
     "named, and --opaque also reports files nothing inside could be read from. It answers on the first "
     "run, because a build knows its inputs."},
    {"seal",
     "writes a release seal: the digests of the inputs and of the output, the file count and the seal "
     "before it, chained into the ledger folder, so that a release rewritten later breaks the chain. "
     "--into also puts the seal inside the release."},
    {"compare", "compares a seal with the previous one and says what changed between the two releases."},
    {"verify",
     "checks a chain of seals, given oldest first or read from a ledger: every seal's id matches what it "
     "holds, and every seal names the one before it."},
    {"audit",
     "finds the seal of a released file or folder in the ledger and checks that what is there now is what "
     "was sealed."},
    {"profile",
     "lists what one copy can do, with no history: each power with the files that hold it, and the "
     "combinations that are uncommon. It is what the files can do, not what they are."},
    {"timeline", "walks several versions, oldest first, or every version in a folder, and says when each power first appeared."},
    {"team",
     "sets up a fleet: init makes the team key and the shared folder, token makes a join token for one "
     "machine, retire and ack deal with a machine that left or changed, and list shows the machines."},
    {"enroll",
     "joins this machine to a team with a token. Every run then appends a signed line to the shared "
     "folder, and each line names the one before it, so a machine whose lines are dropped or rewritten "
     "shows."},
    {"fleet",
     "reads every machine's lines in the shared folder and says which machines are quiet, which found "
     "something and which went silent. --report writes a page and --export a CSV file."},
    {"--deny",
     "adds a rule of your own: the power must never appear here, anywhere or, with a glob (--deny "
     "exec:scripts/**), in part of the tree. Nothing ships in the list; every rule is yours. --deny-from "
     "reads one rule per line from a file. A rule only adds an alarm (exit 5) and never silences one, and "
     "it answers on a first run too. kelt --deny ? lists the powers. --sarif puts one SARIF 2.1.0 document "
     "on standard output instead of the screen report; the exit code is unchanged."},
    {"--gate",
     "makes the exit code answer the rules alone: 5 when a rule is broken and 0 when none is, where a "
     "first run would otherwise exit 3. A wrong command line still exits 2, and a folder held by another "
     "run still exits 4."},
    {"hook",
     "puts kelt into a project: npm and git install a hook (--remove takes it out again), snapshot keeps "
     "a baseline of the project before an install, and check compares the project with that baseline "
     "afterwards."},
    {"sbom",
     "checks a folder against a software bill of materials (SPDX or CycloneDX JSON): files whose digest "
     "differs from the manifest, and files the manifest does not list. Archives are not opened."},
    {"dpkg", "checks the installed files of every dpkg package against the digests its database recorded."},
    {"rpm", "does the same for rpm packages, reading the rpm database itself."},
    {"snapshots", "says how this machine's volume snapshots can serve as the old version for kelt diff."},
    {"self",
     "shows this program's version, build and sha256, and whether this account could replace it. If the "
     "sha256 changes and you did not update kelt, nothing it prints can be trusted."},
    {"setup",
     "asks what this program is put on and which folder to watch, takes a first picture and installs the "
     "scheduled check. --status says when each check last ran, --remove takes everything back out and "
     "--list lists the checks. --witness keeps a copy of every answer in a folder off this machine, so "
     "that a wiped record shows."},
    {"status",
     "says whether each installed check is alive and quiet: when it last ran, and whether it is overdue "
     "or was switched off."},
    {"watch",
     "keeps one folder watched on a schedule of its own (--every), without the setup questions. --list "
     "shows the watched folders and --stop ends one."},
    {"diff",
     "compares an update with the version already run (--old and --new: folders, archives or packages) "
     "and reports what it gained. --json and --sarif write a document for other tools; a --deny rule that "
     "matches exits 5."},
    {"witness",
     "compares what the system journal remembers of a target over the last --days days (its newest run "
     "and that run's receipt) with what the target's record holds, and raises an ALARM when the record is "
     "behind the journal or carries another receipt for that run."},
    {"accept",
     "takes what a target holds now as its new baseline when its record was deleted, or when the record "
     "raises an ALARM against itself and you compared the target with a copy you hold. A whole record is "
     "left alone. It asks first, and only a person at a terminal can answer."},
};

// The front door prints this on standard error, with exit code 2, when it gets no words at all or
// when only options were given and no path is left.
std::string buildShort() {
  std::string s = fmt::format("{}\n\n", kTitle);
  // The longest form, "kelt profile <path>", has 19 characters, so the field of 21 leaves two
  // spaces before its text.
  for (const auto& u : kUsage) s += fmt::format("  {:<21}{}\n", u.form, u.says);
  s += "\nRun `kelt help` for every command.\n";
  return s;
}

// Appends to *s, which must not be null. An array passed here decays to a pointer and loses its
// length, so the caller gives n from std::size of the same table; with n of 0 nothing is added.
void forms(std::string* s, const char* const* first, size_t n) {
  for (size_t i = 0; i < n; ++i) *s += fmt::format("  {}\n", first[i]);
}

std::string buildLong() {
  std::string s = fmt::format("{}\n\n  kelt <path> [name]\n\n", kTitle);
  // The intro stands at the left margin, so it gets the full 72 characters and an empty indent.
  // The newlines added here set the paragraphs apart.
  for (const char* p : kIntro) s += wrap(p, kTextWidth, "") + "\n\n";
  s += "IN A BUILD, WITH NO HISTORY AT ALL\n\n";
  s += wrap("A first run has nothing to compare against and gives no verdict. A build knows its inputs, so "
            "it can answer at once:",
            kTextWidth, "") +
       "\n\n";
  // Kept out of wrap so that each command stays on one line and can be copied. The three belong
  // together: the files named by --out in the two record lines are the ones check reads,
  // source.json as the cause and artifact.json as the target.
  s += "  kelt record --step source --dir ./src --out source.json\n";
  s += "  kelt record --step artifact --dir ./dist --out artifact.json\n";
  s += "  kelt check --target artifact.json --cause source.json\n\n";
  s += wrap("This answers on the first run: every file of the output that no input explains is reported.",
            kTextWidth, "") +
       "\n\n";
  s += "EVERYDAY\n\n";
  forms(&s, kEveryday, std::size(kEveryday));
  s += "\nPIPELINE (the full form of the check above)\n\n";
  forms(&s, kPipeline, std::size(kPipeline));
  s += "\n";
  // The round brackets matter: with braces this would be a string of two characters, the one with
  // code 9 and a space, instead of nine spaces.
  const std::string indent(kField, ' ');
  for (const auto& p : kParagraphs) {
    // The inner braces take the width from kField. "record" becomes six letters and three spaces;
    // a word longer than the field is padded by nothing and is not cut.
    std::string word = fmt::format("{:<{}}", p.form, kField);
    // A word that fills the field exactly has no space left before its text. "snapshots" has nine
    // letters, so it gets one more and its first line starts a column further right, while
    // "timeline", with eight, already ends in a space.
    if (word.size() == kField && word.back() != ' ') word += ' ';
    // The text gets 63 characters, the 72 of a full line less the nine of the word field, and the
    // indent passed along is as wide as that field.
    s += word + wrap(p.says, kTextWidth - kField, indent) + "\n\n";
  }
  s += "Every command exits 1 when it finds something.\n";
  return s;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// language makes sure that one thread builds it if several arrive at once.
const std::string& shortUsage() {
  static const std::string s = buildShort();
  return s;
}

// Kept the same way as the short usage, so a run that needs no help never wraps these texts. The
// front door sends it to standard output with exit code 0 when help was asked for, and to standard
// error with code 2 after some command-line mistakes, such as an unknown option.
const std::string& longHelp() {
  static const std::string s = buildLong();
  return s;
}

}  // namespace kelt
