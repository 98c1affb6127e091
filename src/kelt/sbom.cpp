// kelt sbom: a folder checked against a software bill of materials: files
// the manifest names and the folder lacks, files whose SHA-256 differs, and
// files the folder holds that the manifest does not name.
#include <fmt/format.h>

#include <map>

#include "console/ui.h"
#include "kelt/pkgdb.h"
#include "pkgdb/manifest.h"
#include "platform/fileio.h"
#include "platform/flags.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "walk/walk.h"

namespace kelt {

using namespace console;

platform::Status sbomCmd(const std::vector<std::string>& args) {
  std::string manifest, dir;
  bool asJSON = false;
  platform::flags::FlagSet fs("sbom", &Err());
  fs.String(&manifest, "manifest", "", "the SBOM file to check against");
  fs.String(&dir, "dir", "", "the folder the manifest describes");
  fs.Bool(&asJSON, "json", false, "print the machine-readable record instead of the screen");
  if (auto o = fs.Parse(args); o != platform::flags::Outcome::kOk) finish(platform::flags::ExitCode(o));
  // Neither flag has a usable default, so both are checked before any file is read.
  if (manifest.empty() || dir.empty()) return platform::Fail("sbom needs --manifest and --dir");

  auto text = platform::ReadBoundedFile(manifest, pkgdb::kMaxManifest);
  if (!text) return platform::Fail(text.error());
  auto listed = pkgdb::parseManifest(std::move(*text));
  if (!listed) return platform::Fail(listed.error());
  walk::Options opts;
  opts.Unpack = false;
  auto walked = walk::Walk("sbom", dir, opts);
  if (!walked) return platform::Fail(walked.error());

  auto abs = [](const std::string& p) {
    auto a = platform::paths::Abs(p);
    // A path that cannot be made absolute is used as given.
    return a ? *a : p;
  };
  const std::string absDir = abs(dir), absManifest = abs(manifest);
  // Both sides in path order, so the same inputs always print alike.
  std::map<std::string, std::string> disk, listedSide;
  for (const inv::Entry& e : walked->Entries) {
    if (e.Container) continue;
    // The manifest may lie inside the folder it describes and would then be reported as a file it
    // does not name. The test compares path text, so both sides are made absolute first: --dir app
    // and --manifest app/sbom.json then meet at the same full path.
    if (platform::paths::Join({absDir, e.Path}) == absManifest) {
      continue;
    }
    disk[e.Path] = e.SHA256;
  }
  for (const pkgdb::sbomEntry& e : *listed) {
    // An entry without a path cannot be looked up and is dropped. A path named twice keeps its
    // last hash and counts once in the totals.
    if (!e.Path.empty()) listedSide[e.Path] = e.Hash;
  }

  std::vector<pkgFinding> findings;
  for (const auto& [path, hash] : listedSide) {
    auto it = disk.find(path);
    // An empty hash on either side leaves presence as the only test: a.txt listed without a hash
    // passes as long as it is on disk.
    if (it == disk.end()) {
      findings.push_back({path, "", "in the manifest, not on disk"});
    } else if (!hash.empty() && !it->second.empty() && hash != it->second) {
      findings.push_back({path, "", "its hash does not match the manifest"});
    }
  }
  // Paths found on both sides were settled above, so a path gives at most one finding, and the
  // extras follow the manifest's own findings.
  for (const auto& [path, hash] : disk) {
    if (!listedSide.contains(path)) findings.push_back({path, "", "on disk, not in the manifest"});
  }

  if (asJSON) {
    platform::json::Writer w;
    w.BeginObject();
    w.Member("format", "kelt-sbom");
    w.Member("format_version", 1);
    w.Member("target", dir);
    w.Member("manifest_files", static_cast<uint64_t>(listedSide.size()));
    w.Member("disk_files", static_cast<uint64_t>(disk.size()));
    writeVerdict(w, findings);
    w.EndObject();
    // A failed write is returned here, ahead of the exit code for findings.
    if (auto s = printRecord(w); !s) return s;
  } else {
    Print("  {}  {}\n", bold("sbom"), bold(screenSafe(dir)));
    Print("       {}\n\n", dim(fmt::format("{} {} in the manifest, {} on disk", listedSide.size(),
                                            plural(listedSide.size(), "file", "files"), disk.size())));
    printFindings(findings, "do not match the manifest.", "every file matches the manifest.", 0);
  }
  if (!findings.empty()) finish(1);
  return {};
}

}  // namespace kelt
