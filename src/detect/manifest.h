// What a package manifest runs at install or build time: the scripts and
// install-time keys of a package.json and the install-time tables of a
// pyproject.toml. Those bytes stand in for the manifest's whole text when
// its powers are read, so a description or a readme field cannot lend a
// package powers it does not use.
#ifndef KELT_DETECT_MANIFEST_H_
#define KELT_DETECT_MANIFEST_H_

#include <optional>
#include <string>
#include <string_view>

namespace detect {

// The install-time bytes of a package.json or pyproject.toml (by exact base
// name), or nothing for any other file. Empty bytes still replace the file.
std::optional<std::string> manifestExecBytes(std::string_view path, std::string_view data);
// Whether manifestExecBytes gives bytes for path (whatever its data).
bool isManifest(std::string_view path);

std::string packageJSONExec(std::string_view data);
std::string pyprojectExec(std::string_view data);
// A table header reduced to a plain dotted name.
std::string pyprojectTable(std::string_view header);
// Whether the table of that name runs at install or build time.
bool pyprojectRuns(std::string_view name);
// Blanks the script runners' own names ("npm run" and the like), which
// only name other scripts of the same manifest.
std::string npmRunBlanker(std::string_view text);

}  // namespace detect

#endif  // KELT_DETECT_MANIFEST_H_
