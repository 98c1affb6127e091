// Code that reads where saved passwords and access keys are kept.
#ifndef KELT_DETECT_SECRETREAD_H_
#define KELT_DETECT_SECRETREAD_H_

#include <string>
#include <string_view>
#include <vector>

namespace detect {

// ["secrets"] or nothing; documents and test data give nothing.
std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_SECRETREAD_H_
