// The snapshots command: where the folder's volume is mounted, and how a
// copy the user already keeps serves as the old side of diff. It creates,
// lists and runs nothing but the mount-point tool.
#include <chrono>

#include "console/ui.h"
#include "kelt/look.h"
#include "kelt/pipeline.h"
#include "kelt/versions.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace kelt {

using namespace console;

namespace {

constexpr const char* kFindmnt = "/bin/findmnt";
// A mount table that answers slowly must not hold the command up.
constexpr std::chrono::milliseconds kFindmntLimit{3000};

}  // namespace

std::string volumeAnchor(const std::string& abs) {
  auto r = platform::RunStdout(kFindmnt, {"-n", "-o", "TARGET", "--target", abs}, kFindmntLimit, 64 << 10);
  if (!r || !r->ok()) return "";
  return std::string(platform::utf8::TrimSpace(r->output));
}

platform::Status snapshotsCmd(const std::vector<std::string>& words) {
  std::string path;
  platform::flags::FlagSet fs("snapshots", &Err());
  fs.String(&path, "path", "", "the folder whose volume's snapshots to list");
  parseOrFinish(fs, words);
  if (path.empty()) path = ".";
  auto abs = platform::paths::Abs(path);
  if (!abs) return std::unexpected(abs.error());
  std::string anchor = volumeAnchor(*abs);
  if (anchor.empty()) anchor = *abs;

  Print("  {}  {}\n", bold("snapshots"), bold(screenSafe(*abs)));
  Print("       {}\n\n", dim(screenSafe(anchor)));
  Print("  {}\n", dim("volume snapshots (LVM, btrfs, ZFS) need root to list, so kelt does not list them. "
                      "If you hold one, its mounted folder works as --old."));
  Print("  no local snapshots are listed for this volume.\n");
  Print("  kelt never creates one: that needs privileges it never asks for.\n");
  Print("  Point kelt at any copy you already keep, and it is the old version:\n");
  Print("    kelt diff --old <a copy you trust> --new {}\n", screenSafe(*abs));
  return {};
}

}  // namespace kelt
