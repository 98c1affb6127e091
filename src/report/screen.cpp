// The screen report: the verdict of one comparison, its file items and
// notes, and the profile part of a first run's screen, printed on Out().
#include "report/screen.h"

#include <ctime>

#include "console/ui.h"
#include "inv/powers.h"
#include "platform/timefmt.h"
#include "platform/unicode.h"

namespace report {

using namespace console;

namespace {

// Turns a finished comparison, or the profile of a first run, into the lines a person reads.
// printDecision picks one path from which lists of the decision are filled: it prints a verdict,
// then the deleted protections, then each finding with the sentences reasons builds for it, and
// last the notes on unread files, folders and files that came and went. firstLookBody does the
// same job when there is no earlier version. The decision is only read here, and the text builders
// return plain strings, so escaping is left to the code that prints them.
std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Changes only an ASCII a to z in the first byte, so a text that starts with a digit or a
// multi-byte character comes back as it was.
std::string upperFirst(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Where a packed file lives: its container and its path inside it.
std::string where(const inv::Entry& e) {
  return e.Archive.empty() ? e.Path : e.Archive + " :: " + e.Path;
}

// Pads to a number of characters, not bytes, so names in any script line up.
std::string padRight(const std::string& s, size_t width) {
  size_t n = platform::utf8::Length(s);
  // The comparison must come first: width - n is unsigned and would wrap to a huge count for a
  // name longer than the column. Such a name is returned whole and pushes its row out.
  return n >= width ? s : s + std::string(width - n, ' ');
}

// A long path keeps its end, where the file's own name is.
std::string cutPath(const std::string& p, size_t limit) {
  if (p.size() <= limit) return p;
  // The three dots count towards the limit, so a limit of 60 keeps the last 57 bytes. A limit
  // below 3 would wrap the subtraction; the callers here pass 40, 44 and 60.
  return "..." + p.substr(p.size() - (limit - 3));
}

}  // namespace

std::string goneTime(const journal::Gone& g) {
  // The time already carries the zone it is shown in.
  int64_t secs = g.When.unix_nanos / 1000000000;
  // Division rounds towards zero, so a time before 1970 with a part-second would land one second
  // late. With -1500000000 nanoseconds the quotient is -1 and the remainder is negative, so this
  // steps down to -2.
  if (g.When.unix_nanos % 1000000000 < 0) --secs;
  // The zone offset is added by hand and gmtime_r then splits the sum without applying a zone of
  // its own, so the result does not depend on the machine's time zone.
  std::time_t t = static_cast<std::time_t>(secs + g.When.offset_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Gives text such as "09:05 on 3 Mar", with the hour and minute padded to two digits and no
  // year.
  return fmt::format("{:02d}:{:02d} on {} {}", tm.tm_hour, tm.tm_min, tm.tm_mday,
                     platform::MonthName(tm.tm_mon).substr(0, 3));
}

// The text starts with a comma because it is set into a verdict just before the full stop: three
// files give ", 3 files gone", and an empty list adds nothing.
std::string goneNote(const std::vector<compare::Gone>& gone) {
  if (gone.empty()) return "";
  return fmt::format(", {} {} gone", gone.size(), plural(static_cast<int64_t>(gone.size()), "file", "files"));
}

// Five hosts or fewer are named in full; with seven, the first five are named and "and 2 more"
// follows.
std::string someHosts(const std::vector<std::string>& hosts) {
  if (hosts.size() <= 5) return joinComma(hosts);
  std::vector<std::string> first(hosts.begin(), hosts.begin() + 5);
  return fmt::format("{} and {} more", joinComma(first), hosts.size() - 5);
}

// Sorts each finding into one of three groups, makes a clause for each group that has any, and
// joins the clauses. It returns no full stop, since printDecision adds either a second sentence or
// the count of deleted files behind it.
std::string headline(const compare::decision& d) {
  int more = 0, worth = 0;
  bool image = false;
  for (const auto& f : d.LookHere) {
    // Tested before canDoMore so the image's settings entry gets its own clause and is not counted
    // as a file.
    if (f.Entry.Path == "(image)/settings") {
      image = true;
    } else if (d.canDoMore(f)) {
      ++more;
    } else {
      ++worth;
    }
  }
  std::vector<std::string> parts;
  if (more > 0) {
    parts.push_back(fmt::format("{} {} can now do things the old version could not", more, plural(more, "file", "files")));
  }
  if (worth > 0) {
    parts.push_back(fmt::format("{} {} changed and {} reading", worth, plural(worth, "file", "files"),
                                worth == 1 ? "is worth" : "are worth"));
  }
  if (image) parts.push_back("this image starts up differently");
  // Reached only with an empty LookHere, because every finding raises one of the counters or sets
  // the image flag.
  if (parts.empty()) return "Something changed";
  if (parts.size() == 1) return parts[0];
  std::string out;
  // Joins all but the last clause with commas; the last gets ", and ". Three clauses read "A, B,
  // and C", and two read "A, and B".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out + ", and " + parts.back();
}

// Builds the sentences for one finding: first a tag with the main fact about the file, then one
// block after another for each kind of change recorded under its EntryID. The later blocks are
// independent, so a file that gained a power and lost its signature gets a sentence for both. The
// order here is the order on screen. Names from scanned files go in raw, and the caller must
// escape the result before printing, as printDecision does.
std::vector<std::string> reasons(const compare::decision& d, const compare::Finding& f) {
  const inv::Entry& e = f.Entry;
  const std::string& p = e.Path;
  const std::string id = inv::EntryID(e);
  bool known = d.isKnown(e);
  bool isNew = !known;
  std::vector<std::string> out;

  if (p == "(image)/settings") {
    out.push_back("What this image runs on start-up.");
  } else {
    std::string tag = known ? "CHANGED" : "NEW FILE";
    // The first match in this chain wins, so its order sets what the reader is told. An
    // assistant's instruction file gets that sentence even if it is sealed too, and a git hook is
    // named as one before the general install-or-build test, which applies to new files only.
    if (inv::AgentInstruction(p)) {
      out.push_back(tag + ". An AI assistant reads this file and obeys it.");
    } else if (!e.Sealed.empty()) {
      out.push_back(tag + ". Nothing inside was checked: " + e.Sealed + ".");
    } else if (d.unreadable(f) && !d.gainPromotes(id)) {
      out.push_back(tag + ". These bytes are unreadable. Nothing inside was checked.");
    } else if (compare::IsGitHook(p)) {
      out.push_back(tag + ". git runs this on every commit, merge or checkout.");
    } else if (isNew && compare::RunsByItself(e)) {
      out.push_back(tag + ". Runs during an install or a build.");
    } else {
      out.push_back(tag + ".");
    }
  }

  // A sealed entry is left out, since its first sentence may already say that nothing inside was
  // checked. A power that explain has no words for adds no sentence.
  if (auto it = d.gained.find(id); it != d.gained.end() && e.Sealed.empty()) {
    std::string says = inv::explain(it->second);
    if (!says.empty()) {
      // With the arrivedWith flag set, the wording drops "now" and "It did not before", which
      // would suggest an earlier state to compare with.
      out.push_back(compare::flagAt(d.arrivedWith, id) ? "It " + says + "." : "It now " + says + ". It did not before.");
    }
  }

  if (auto it = d.spliced.find(id); it != d.spliced.end()) {
    std::string s = "Code was slipped into this packed file, and the rest of it was left untouched.";
    std::string says = inv::explain(it->second.Caps);
    if (!says.empty()) s += " The added code " + says + ".";
    if (!it->second.Hosts.empty()) s += " It reaches " + joinComma(it->second.Hosts) + ".";
    out.push_back(std::move(s));
  }

  if (compare::flagAt(d.signedGone, id)) out.push_back("It was signed before, and it is not now.");

  // Only one of these two sentences can appear. New addresses are listed in full; otherwise a new
  // file that can reach out has its addresses listed through someHosts, which stops at five.
  if (compare::nonEmptyAt(d.newDests, id)) {
    out.push_back("It now talks to " + joinComma(d.newDests.at(id)) + ". It did not before.");
  } else if (isNew && compare::reachCaps(e.Caps) && !e.Dests.empty()) {
    out.push_back("It reaches " + someHosts(e.Dests) + ".");
  }

  if (auto hosts = d.strangeSource(isNew, f); !hosts.empty()) {
    out.push_back("It names a new place to fetch software from: " + joinComma(hosts) + ".");
  }

  if (auto it = d.modeGain.find(id); it != d.modeGain.end()) {
    for (const auto& s : it->second) out.push_back("Its bytes are the same, but " + s + ".");
  }
  if (auto it = d.countJumps.find(id); it != d.countJumps.end()) {
    for (const auto& s : it->second) out.push_back("It kept the same powers, but " + s + ".");
  }
  if (auto note = d.linkNote(id); !note.empty()) out.push_back(std::move(note));
  if (compare::nonEmptyAt(d.sections, id)) out.push_back("The change is in its compiled code, not only its data.");
  if (auto it = d.settings.find(id); it != d.settings.end()) {
    // Each stored setting change is a fragment, so it gets its capital letter and full stop here.
    for (const auto& c : it->second) out.push_back(upperFirst(c) + ".");
  }
  return out;
}

// Gives one fixed sentence after the tag, and does not go through the checks in reasons, because
// there is no readable content for them to describe.
std::vector<std::string> couldNotReadReasons(const compare::decision& d, const compare::Finding& f) {
  return {std::string(d.isKnown(f.Entry) ? "CHANGED" : "NEW FILE") +
          ". It is packed into one line, so nothing here can see what changed. It is unreadable, which is not a "
          "pass and not an alarm."};
}

// Speaks in two voices. With asVerdict it is the run's verdict, used when unread files are the
// only thing to report; without it, it is a note under a verdict already printed, hence "more" in
// its heading. An empty list prints nothing, so callers need not check first.
void couldNotReadNote(const compare::decision& d, bool asVerdict) {
  if (d.CouldNotRead.empty()) return;
  size_t n = d.CouldNotRead.size();
  if (asVerdict) {
    verdictHold("could not read {} changed {}.", n, plural(static_cast<int64_t>(n), "file", "files"));
    Print("  {}\n", wrap("They are packed into one line, so nothing here can see what changed. This is not a "
                         "pass and not an alarm. Pin each one once you have vetted it.",
                         72, "  "));
  } else {
    Print("  {}\n", bold(fmt::format("{} more changed that could not be read", n)));
    Print("  {}\n", dim("packed into one line, so nothing here saw what changed. Pin each once vetted."));
  }
  for (size_t i = 0; i < n && i < 10; ++i) Print("    {}\n", screenSafe(where(d.CouldNotRead[i].Entry)));
  // The test also protects the unsigned subtraction. With 13 files, ten are listed and 3 are
  // passed on as the rest.
  if (n > 10) andMore(4, n - 10);
  Print("\n");
}

void listDirs(const std::vector<compare::Churn>& churns) {
  for (size_t i = 0; i < churns.size() && i < 10; ++i) {
    Print("    {}\n", churns[i].Dir == "." ? std::string("(top level)") : screenSafe(churns[i].Dir));
  }
  if (churns.size() > 10) andMore(4, churns.size() - 10);
  Print("\n");
}

void churnNote(const compare::decision& d) {
  std::vector<compare::Churn> back, other;
  // One pass splits the folders by PutBack and keeps their order, so each folder appears under
  // exactly one of the two headings.
  for (const auto& c : d.Churn) (c.PutBack ? back : other).push_back(c);
  if (!back.empty()) {
    Print("  {}\n", bold(fmt::format("{} {} had its clock put back", back.size(),
                                     plural(static_cast<int64_t>(back.size()), "folder", "folders"))));
    Print("  {}\n", wrap("Something was added to a folder here and taken away again. Then the folder's clock "
                         "was set back to where it started, which is what somebody does to hide that. A "
                         "folder keeps a second clock that no program can set, and that one moved.",
                         72, "  "));
    listDirs(back);
  }
  if (!other.empty()) {
    Print("  {}\n", bold(fmt::format("{} {} held something that is not there now", other.size(),
                                     plural(static_cast<int64_t>(other.size()), "folder", "folders"))));
    Print("  {}\n", wrap("A file was added and taken away between the two checks. Nothing kept a copy, so "
                         "nothing here can name it. Software that runs once and deletes itself looks like this.",
                         72, "  "));
    listDirs(other);
  }
}

// Lists what the disk's record showed, or, when the list is empty, says whether that check was
// held back. The early return keeps the "not checked" line from appearing under a list of results.
void cameNote(const compare::decision& d) {
  if (!d.Came.empty()) {
    size_t n = d.Came.size();
    Print("  {}\n", bold(fmt::format("{} {} arrived and went again since the last check", n,
                                     plural(static_cast<int64_t>(n), "file", "files"))));
    Print("  {}\n", wrap("The disk keeps its own list of what was created and deleted, and these are in it. "
                         "Nothing kept a copy, so nothing here can say what was in them. Software that runs "
                         "once and removes itself looks exactly like this.",
                         72, "  "));
    for (size_t i = 0; i < n && i < 10; ++i) {
      const auto& g = d.Came[i];
      // A file at the top level is shown by its bare name, without "./" in front.
      std::string name = g.Dir.empty() || g.Dir == "." ? g.Name : g.Dir + "/" + g.Name;
      // The name is escaped before it is padded, so the 50 characters are counted on the text that
      // is really shown.
      Print("    {} {}\n", padRight(screenSafe(name), 50), dim("gone " + goneTime(g)));
    }
    if (n > 10) andMore(4, n - 10);
    Print("\n");
    return;
  }
  int status = static_cast<int>(d.CameStatus);
  // Only these two status values print a line; with any other, an empty list leaves the screen
  // silent. The status text forms the start of the sentence, so it has to read well before the
  // comma.
  if (status == 2 || status == 3) {
    Print("  {}\n", amber("one thing was not checked"));
    Print("  {}\n", dim(journal::String(d.CameStatus) +
                        ", so a file that arrived and left since the last check cannot be seen"));
    Print("\n");
  }
}

// Prints the verdict and everything under it. The early returns matter: each quiet outcome ends in
// its own branch, and only a run with findings or with a deleted protection reaches the item lists
// at the bottom.
void printDecision(const compare::decision& d) {
  // Does not return, because the files that remain may still hold findings. With 200 files before
  // and 40 now it prints "160 of 200 files are gone".
  if (d.Shrank) {
    verdictLook("{} of {} files are gone. This is a removal, not an update.", d.prevFiles - d.curFiles, d.prevFiles);
    Print("{}\n\n", dim("If you did not change the source, do not install this."));
  }
  if (d.LookHere.empty()) {
    // The good verdict lies behind this test, so a loud deletion, a folder note, a file that came
    // and went or a shrunken target each rules it out.
    if (d.GoneLoud.empty() && d.Churn.empty() && d.Came.empty() && !d.Shrank) {
      int64_t q = static_cast<int64_t>(d.Quiet.size());
      // Comes before the good verdict so that a wrong record cannot end in one. The word "above"
      // relies on the caller having printed the record's alarm before calling this.
      if (d.Tampered) {
        verdictLook("{} {} changed and gained nothing. The record itself is wrong, above.", q,
                    plural(q, "file", "files"));
        Print("\n");
        return;
      }
      // Must be tested before verdictOK, otherwise changed files that could not be read would be
      // passed as doing nothing new.
      if (!d.CouldNotRead.empty()) {
        couldNotReadNote(d, true);
        return;
      }
      verdictOK("Nothing here can do anything new{}.", goneNote(d.Gone));
      Print("\n");
      return;
    }
    if (d.GoneLoud.empty()) {
      // A shrunken target already has its verdict from the top of this method, so only the notes
      // follow.
      if (!d.Shrank) {
        int64_t q = static_cast<int64_t>(d.Quiet.size());
        verdictLook("{} {} changed. Nothing here can do anything new.", q, plural(q, "file", "files"));
        Print("\n");
      }
      couldNotReadNote(d, false);
      churnNote(d);
      cameNote(d);
      return;
    }
    // LookHere is empty here, so headline would have nothing to say; the deleted items are listed
    // just below.
    verdictLook("Something that protected this release is gone.");
  } else if (!d.Quiet.empty()) {
    verdictLook("{}. The rest changed and gained nothing{}.", headline(d), goneNote(d.Gone));
  } else {
    verdictLook("{}{}.", headline(d), goneNote(d.Gone));
  }

  for (const auto& g : d.GoneLoud) {
    // A path that counts as both a job and an integrity file is described as proof of the release,
    // the more serious loss.
    bool job = compare::IsScheduledJob(g.Entry.Path) && !compare::IsIntegrityArtifact(g.Entry.Path);
    // The entry exists only in the earlier version, so the earlier root is the one to strip;
    // findings below use the current root.
    itemClean(inv::StripRoot(g.Path, d.dispRootPrev),
              {job ? "GONE. A job that ran on a schedule is no longer here."
                   : "GONE. It proved the release was untampered."});
  }
  for (const auto& f : d.LookHere) {
    // The sentences carry names from the scanned files (hosts, link
    // targets, member names), so they are escaped like the path.
    auto says = reasons(d, f);
    for (auto& s : says) s = screenSafe(s);
    itemClean(inv::ShownPath(f.Entry, d.dispRoot), says);
  }
  Print("\n");
  // A verdict is already on screen by now, so the unread files are added as a note.
  couldNotReadNote(d, false);
  churnNote(d);
  cameNote(d);
}

// Prints the body of a first run, where nothing can be called changed. An empty unread gives the
// usual first-time text; otherwise unread takes the place of that sentence and must come without
// its full stop, which is added here. Each later section prints only if its list is filled.
void firstLookBody(const compare::Profile& p, std::string_view unread) {
  Print("{}\n\n", dim(fmt::format("files scanned: {}, nothing to compare against", p.Files)));
  if (unread.empty()) {
    verdictNoHistory("first time seeing this. Nothing below is a warning.");
    Print("{}\n\n", dim("no verdict, because there is no earlier version to compare"));
  } else {
    verdictNoHistory("{}.", unread);
    Print("\n");
  }

  if (!p.Standouts.empty()) {
    Print("  {}\n", bold("Read these before you accept this as normal"));
    Print("  {}\n\n", dim("none of it is a warning. It is what is already here."));
    for (size_t i = 0; i < p.Standouts.size(); ++i) {
      // Counts places in the list, not rows printed: with 18 entries the loop stops after 15 and
      // reports 3 more, even if some of the 15 had no text and were skipped.
      if (i == 15) {
        andMore(4, p.Standouts.size() - 15);
        break;
      }
      const compare::Actor& a = p.Standouts[i];
      std::string text = a.Note;
      // Powers are put into words only when the entry's Powers flag is set. A note and powers join
      // as "note, and it ...", powers alone start with "it", and an entry with neither is skipped
      // below so no path stands without a reason.
      if (std::string says = a.Powers ? inv::explain(a.Caps) : ""; !says.empty()) {
        text = text.empty() ? "it " + says : text + ", and it " + says;
      }
      if (text.empty()) continue;
      Print("    {}\n", screenSafe(cutPath(a.Path, 60)));
      Print("      {}\n", dim(screenSafe(text)));
    }
    Print("\n");
  }

  if (!p.Compiled.empty()) {
    Print("  {} compiled {} can do this:\n", p.Compiled.size(), p.Compiled.size() == 1 ? "file" : "files");
    for (size_t i = 0; i < p.Compiled.size(); ++i) {
      if (i == 20) {
        andMore(4, p.Compiled.size() - 20);
        break;
      }
      const compare::Actor& a = p.Compiled[i];
      // The same 40 is used to cut and to pad, so long and short paths both leave the second
      // column in line.
      Print("    {} {}\n", padRight(screenSafe(cutPath(a.Path, 40)), 40), dim(inv::explain(a.Caps)));
    }
    Print("\n");
  }

  if (!p.Unopened.empty()) {
    Print("  {}  {} {} could not be opened, so nothing inside was read:\n", amber("BLIND"), p.Unopened.size(),
          p.Unopened.size() == 1 ? "thing" : "things");
    // Unlike the lists above, this one has no limit, so every thing that was not opened is named.
    // Its Caps are printed as they stand, joined by commas, without going through explain.
    for (const auto& a : p.Unopened) {
      Print("    {} {}\n", padRight(screenSafe(cutPath(a.Path, 44)), 44), dim(screenSafe(joinComma(a.Caps))));
    }
    Print("\n");
  }

  if (!p.Marked.empty()) {
    Print("  {} readable {} words about running commands or reaching the internet.\n", p.Marked.size(),
          p.Marked.size() == 1 ? "file contains" : "files contain");
    Print("  {}\n\n", dim("that is normal in source code. Worth a read, not worth worrying about."));
  }

  // All three lists must be empty, so this sentence cannot follow a section that says the opposite
  // or one that admits something was not read.
  if (p.Compiled.empty() && p.Unopened.empty() && p.Marked.empty()) {
    Print("  {}\n\n", dim("nothing in it reaches the network or runs commands"));
  }
}


}  // namespace report
