/*
 * Rethrows the exception in flight to sort it by type and read its text, which FaultSentence puts
 * in place of the sentence's first %v.
 */
#include "platform/fault.h"

namespace platform {

std::string CurrentFaultText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

std::string FaultSentence(std::string_view sentence, std::string_view detail) {
  std::string out(sentence);
  size_t i = out.find("%v");
  if (i == std::string::npos) return out;
  out.replace(i, 2, detail);
  return out;
}

}  // namespace platform
