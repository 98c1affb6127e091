// Code that reads where saved passwords and access keys are kept.
#ifndef KELT_INV_SECRETREAD_H_
#define KELT_INV_SECRETREAD_H_

#include <string>
#include <string_view>
#include <vector>

namespace inv {

// ["secrets"] or nothing; documents and test data give nothing.
std::vector<std::string> secretReadCaps(std::string_view path, std::string_view data);

}  // namespace inv

#endif  // KELT_INV_SECRETREAD_H_
