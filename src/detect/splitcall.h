// Listed names (child_process, eval, XMLHttpRequest...) that only show once
// string pieces are joined or escapes written out.
#ifndef KELT_DETECT_SPLITCALL_H_
#define KELT_DETECT_SPLITCALL_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/assembled.h"

namespace detect {

// The powers of the names found, without repeats, in the order first found.
std::vector<std::string> splitCallCapsIn(std::string_view data, const std::optional<asmView>& view);
// Whether the constants could change what splitCallCapsIn finds in a view
// of chains alone: some chain names a constant, a listed name is what its
// quoted pieces make in order with some text where each constant stands,
// and data may declare each constant it names.
bool splitCallNeedsVars(const asmView& view, std::string_view data);

}  // namespace detect

#endif  // KELT_DETECT_SPLITCALL_H_
