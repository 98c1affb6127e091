#include "kelt/pkgdb.h"

#include "kelt/frontdoor.h"

namespace kelt {

// The package database readers are not in this build; saying so beats a
// check that reads nothing and answers that all is well.
platform::Status dpkgCmd(const std::vector<std::string>&) { return notInThisBuild("dpkg"); }
platform::Status rpmCmd(const std::vector<std::string>&) { return notInThisBuild("rpm"); }
platform::Status sbomCmd(const std::vector<std::string>&) { return notInThisBuild("sbom"); }

}  // namespace kelt
