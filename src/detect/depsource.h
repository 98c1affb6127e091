// Dependencies a package.json fetches from a source of its own (a git or
// web URL, a hosted-repository shorthand, a local path) instead of the
// registry: each is a destination and makes the package fetch.
#ifndef KELT_DETECT_DEPSOURCE_H_
#define KELT_DETECT_DEPSOURCE_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// Each dependency of a package.json with a source of its own, written as
// its name, "@" and its trimmed spec; empty for any other file.
std::vector<std::string> depSources(std::string_view path, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_DEPSOURCE_H_
