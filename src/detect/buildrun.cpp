/*
 * Judges a file by its name first, then searches the whole text of a build file for one stored
 * pattern and reports a single capability on a match.
 */
#include "detect/buildrun.h"

#include <algorithm>

#include "detect/deobfuscate.h"
#include "detect/markerobf.h"
#include "detect/tables/detect_patterns_stored.h"
#include "platform/regex.h"

namespace detect {

bool buildFile(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::string base = asciiLower(baseName(p));
  for (std::string_view name : {"ant.xml", "pom.xml", "makefile", "build.xml", "gnumakefile", "nbbuild.xml",
                                "build.gradle", "build.xml.in", "build-impl.xml", "cmakelists.txt", "build.gradle.kts"})
    if (base == name) return true;
  // Only these endings match loosely: Rules.MK is lowered to rules.mk and passes, while
  // makefile.old fits neither list.
  for (std::string_view ext : {".csproj", ".vbproj", ".vcxproj", ".targets", ".props", ".mk"})
    if (base.ends_with(ext)) return true;
  return false;
}

std::vector<std::string> buildRunCaps(std::string_view path, std::string_view data) {
  // Built once, on the first call, even if that path is no build file.
  static const platform::Regex re(deobf(stored::kBuildRun), platform::Regex::Mode::kLatin1);
  // Text over the limit is skipped whole, not cut short.
  if (!buildFile(path) || data.empty() || data.size() > kMaxDetectText) return {};
  if (!re.Match(data)) return {};
  return {"hijack-loader"};
}

}  // namespace detect
