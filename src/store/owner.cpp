#include "store/owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "store/anchor.h"
#include "store/machine.h"
#include "store/recordfile.h"
#include "store/store.h"

namespace store {
namespace paths = platform::paths;

namespace {

enum class Fault { kNone, kOwner, kWritable };

Fault judge(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return Fault::kOwner;
  // Group or world write on a folder lets others add and swap files; on a
  // file, rewrite it.
  if ((st.st_mode & 022) != 0) return Fault::kWritable;
  return Fault::kNone;
}

// The folder at path (relative rel inside the record) and what lies in it;
// links are left to the readers, which refuse them.
Fault judgeFolder(const std::string& dir, std::string_view rel) {
  const std::string path = rel.empty() ? dir : paths::Join({dir, rel});
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fault::kNone;
  if (Fault f = judge(st); f != Fault::kNone) return f;
  for (const std::string& n : RecordFolderNames(dir, rel)) {
    const std::string p = paths::Join({path, n});
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (Fault f = judge(st); f != Fault::kNone) return f;
  }
  return Fault::kNone;
}

// Whether this account's anchor of target knows the runs of history: the
// record holds the anchor's run with the anchor's receipt, and at most the
// run after it (a run that ended between its history and its anchor). A
// record behind the anchor, or one with another receipt at its height, is
// this account's own record damaged, which the wiped-record check reports,
// unless the anchor follows a record this account keeps at home.
bool anchorKnows(const History& h, const std::string& target) {
  if (!HomeDir()) return true;
  const std::optional<Anchor> a = ReadAnchor(target);
  if (!a) return false;
  const int64_t top = h.Runs.back().Height;
  if (a->Height <= 0) return top <= 1;
  if (top > a->Height + 1) return false;
  for (const Run& r : h.Runs) {
    if (r.Height == a->Height && r.Seal == a->Seal) return true;
  }
  auto home = HomeRecordDir(target);
  return !home || RecordFileKind(*home, "history.json") != FileKind::kFile;
}

}  // namespace

std::optional<std::string> NotOurs(const std::string& dir, const std::string& target, RecordForm form) {
  auto h = Load(dir, target);
  // A history that does not read is told by the run itself; one without
  // runs holds nothing to believe.
  if (!h || h->Runs.empty()) return std::nullopt;
  const std::string shown = "the record in " + dir;
  Fault f = judgeFolder(dir, "");
  if (f == Fault::kNone) f = judgeFolder(dir, "seals");
  if (f == Fault::kOwner) return shown + " was made by another account, so it is not compared against";
  if (f == Fault::kWritable) return shown + " can be changed by other accounts, so it is not compared against";
  if (form == RecordForm::kBeside && !anchorKnows(*h, target)) {
    return shown + " was not made by this account's own runs, so it is not compared against";
  }
  return std::nullopt;
}

}  // namespace store
