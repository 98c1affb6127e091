// The 18 SARIF rules, in the order their index is given: id, name, default
// level, short description, full description, help. Their texts are read
// by people in security tools, so each says what changed and what to do.
#include "report/sarif.h"

namespace report {

// Holds the fixed wording for every kind of SARIF result and hands it out as one constant table. A
// rule's place in the table is its number: sarifRuleIndex is built from this order and a result's
// ruleIndex points back into it, so moving or inserting a row renumbers the rows after it. For
// example, kelt/gained-power is 0 and kelt/came-and-went is 17. The third column is only a
// default, because sarifAdd takes a level for each result. The row count must stay equal to
// kSarifRuleCount: an extra row does not compile, while a lost one compiles and leaves an empty
// rule at the end.
const std::array<sarifRule, kSarifRuleCount>& sarifRules() {
  static constexpr std::array<sarifRule, kSarifRuleCount> kRules = {{
      {"kelt/gained-power", "GainedPower", "error", "A file can do something the trusted version could not",
       "This file gained a power it did not hold in the version you already run: it can now reach the network, run "
       "other programs, read credentials, or something else it could not do before. This is a description of what "
       "changed, not a judgment. An honest release that adds a download adapter reports here too.",
       "Read the release notes for this version. If they do not explain the new power, do not install it."},
      {"kelt/new-destination", "NewDestination", "warning", "A file points at an address nothing here used before",
       "The file kept every power it had and changed where it uses them. A script that already downloaded, now "
       "downloading from a different host, is the shape a redirect takes, and a check that reads powers alone cannot "
       "see it.",
       "Confirm the new address belongs to the vendor."},
      {"kelt/permission-gained", "PermissionGained", "error", "A file's permission bits changed so it can act",
       "The bytes are identical and the permissions moved. chmod u+s on a shipped program hands the owner's privileges "
       "to whoever runs it, and a data file with the execute bit newly set is a program.",
       "A release that changes a permission bit without saying so is worth a question to the vendor."},
      {"kelt/signature-gone", "SignatureGone", "error", "A compiled file was signed before and is not now",
       "Vendors re-sign on every release, so a signature that CHANGED is ordinary and is not reported. A signature "
       "that VANISHED is the shape a stripped payload has: the certificate table comes off, the bytes still run, and "
       "nothing is left to check them against.",
       "Get the release again from the vendor and compare."},
      {"kelt/unreadable", "Unreadable", "warning", "Bytes that changed and nothing could read",
       "A container that would not open, or a lump with no recognisable structure, changed. Unread is not clean. "
       "Nothing inside was checked, so this says so rather than passing it.",
       "Unpack it yourself and point kelt at what comes out."},
      {"kelt/runs-by-itself", "RunsByItself", "error",
       "A file arrived at a path that runs during an install or a build",
       "A hook, an install script or a scheduled job appeared where there was none. What it holds is a separate "
       "question: a hook that only calls a file already in the tree carries no power word at all, and it still runs.",
       "Read it. It runs whether or not anybody asked."},
      {"kelt/protection-deleted", "ProtectionDeleted", "error",
       "Something that proved the release was untampered is gone",
       "A signature, an attestation, a checksum list or a scheduled job was there in the trusted version and is not "
       "here. Most deletions are ordinary and are not reported. These two kinds are, because removing one hides a "
       "swapped payload or stops the very check meant to catch it.",
       "Find out who removed it and why."},
      {"kelt/removal-not-update", "RemovalNotUpdate", "error",
       "The target holds far fewer files than the trusted version",
       "More than half the files are gone. That is usually the wrong path rather than software that shrank, and a "
       "clean result on the wrong path is the worst kind of pass.",
       "Check the two paths before you read anything else here."},
      {"kelt/call-count-jump", "CallCountJump", "warning", "A file kept its powers and started using one far more",
       "The power list did not move and the number of calls did. A file with one download call that now has six is the "
       "case a power list cannot see, because an attacker reusing a power the file already held changes no power.",
       "Read what the new calls do."},
      {"kelt/link-moved", "LinkMoved", "error", "A shortcut points somewhere else, or arrived pointing outside",
       "A symbolic link holds no content of its own, so repointing one changes nothing a hash of file contents would "
       "see, and the thing that runs at that path is now a different file.",
       "Follow the link and read what is at the other end."},
      {"kelt/spliced-payload", "SplicedPayload", "error",
       "Code was slipped into a packed file and the rest left untouched",
       "A minified bundle already downloads, decodes and runs, so a payload wedged into it gains no power a whole-file "
       "scan can see. Most of the old file survived byte for byte, which makes this a hand-splice rather than a "
       "rebuild, and only the bytes that are new were read.",
       "Rebuild the bundle from source you trust and compare."},
      {"kelt/agent-instruction", "AgentInstruction", "error", "A file an AI coding assistant reads and obeys changed",
       "An assistant reads this file and follows what it says. Instructions in it run through whatever the assistant "
       "is allowed to do, so its contents are closer to a script than to documentation.",
       "Read the whole file, including anything appended at the end."},
      {"kelt/new-install-source", "NewInstallSource", "error",
       "A new lockfile or registry setting names an unfamiliar address",
       "A lockfile or a package-manager setting arrived pointing at an address nothing in the trusted version used. It "
       "redirects every install that follows it, and it reads as an ordinary new file to anything that only compares "
       "powers.",
       "Confirm the address is the registry you meant to use."},
      {"kelt/image-settings-changed", "ImageSettingsChanged", "error",
       "A container image's start-up settings changed at all",
       "What the image runs on start-up, as what account, from which folder. This is the one thing in the tool "
       "reported on any change whatever, because it is not a file: swapping the start-up command gains no power word, "
       "moves no address, and leaves every file in the image untouched. The environment moves on every honest release "
       "and is deliberately held to the ordinary rules instead.",
       "Compare the two images' start-up settings by hand."},
      {"kelt/git-hook-changed", "GitHookChanged", "error", "A script git runs on every commit changed",
       "git runs this on commit, merge, checkout or push, and it keeps running long after anybody installed it. "
       "Swapping a hook that checks something for one that exits 0 gains no power, moves no address and touches no "
       "other file, so nothing else here would mention it. Nobody edits a git hook by accident.",
       "Read the hook. If you did not change it, find out who did."},
      {"kelt/changed", "Changed", "warning", "A file changed and earned a place on the screen",
       "The comparison promoted this file and none of the named rules above describes why. This exists so no promoted "
       "file is ever missing from this file: a pipeline reading SARIF must see everything a person reading the screen "
       "sees. The message carries the same sentences the screen prints.",
       "Read the message. It is the same text the screen shows."},
      {"kelt/denied-power", "DeniedPower", "error", "A file holds a power the operator said must never ship here",
       "This is the operator's own rule, not a kelt verdict. Somebody ran kelt with --deny naming this power, and this "
       "file holds it. Keltwatch ships no list of bad powers and decides nothing about which powers are acceptable. It "
       "also asks a different question from every other rule here: not what this file gained, but whether the power is "
       "present at all, which is why it reports on a file that has not changed.",
       "Either the file should not hold this power, or the rule should not be set. That is the operator's call, not "
       "this tool's."},
      {"kelt/came-and-went", "CameAndWent", "warning", "Something was added and taken away between the two checks",
       "Neither copy holds it. The folder's own clock, or the disk's change journal, kept the only evidence. Software "
       "that runs once and deletes itself leaves exactly this and nothing else. Nothing here can say what it was, "
       "because nothing kept a copy.",
       "Nothing to read. Treat it as a reason to look at the machine, not at a file."},
  }};
  // The reference stays valid for the whole run, because the table has static storage and its
  // string_views point at string literals; callers may keep views of an id or a text without
  // copying. The table is constexpr, so it is filled in before any start-up code runs, and the
  // rule index built at start-up can read it whatever order the source files initialise in. Long
  // texts are adjacent literals that the compiler joins with nothing between them, so a piece that
  // ends mid-sentence needs its own trailing space: "run " followed by "other programs" reads
  // correctly only because of that space.
  return kRules;
}

}  // namespace report
