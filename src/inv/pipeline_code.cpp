// The steps of the pipeline that call the detectors of assembled strings
// and the compiled-code reader.
#include "inv/pipeline.h"

namespace inv {

std::vector<std::string> textOnlyCaps(std::string_view, std::string_view) { return {}; }

std::vector<std::string> assembledHosts(std::string_view) { return {}; }

void compiledFold(const platform::ReaderAt&, int64_t, Entry&, std::optional<std::map<std::string, int64_t>>&,
                  std::vector<std::string>*) {}

}  // namespace inv
