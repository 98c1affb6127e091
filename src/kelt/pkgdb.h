// The checks of installed packages and software bills of materials: the
// dpkg, rpm and sbom commands. Each ends the process with 1 through finish
// when it found something.
#ifndef KELT_KELT_PKGDB_H_
#define KELT_KELT_PKGDB_H_

#include <string>
#include <vector>

#include "platform/error.h"

namespace kelt {

platform::Status dpkgCmd(const std::vector<std::string>& args);
platform::Status rpmCmd(const std::vector<std::string>& args);
platform::Status sbomCmd(const std::vector<std::string>& args);

}  // namespace kelt

#endif  // KELT_KELT_PKGDB_H_
