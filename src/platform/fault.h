// The fault guard: runs a reader or decoder and turns any exception it
// throws (a ParserFault, a bad_alloc, anything) into an Error whose text is
// the given sentence with the fault's text in place of "%v".
#ifndef KELT_PLATFORM_FAULT_H_
#define KELT_PLATFORM_FAULT_H_

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error.h"

namespace platform {

// The text of the exception in flight (call only inside a catch).
std::string CurrentFaultText();
// sentence with its "%v" replaced by detail.
std::string FaultSentence(std::string_view sentence, std::string_view detail);

// fn returns Result<T> (or Status); a throw becomes Error(sentence).
template <class F>
auto Guard(std::string_view sentence, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return std::unexpected(Error::New(FaultSentence(sentence, CurrentFaultText())));
  }
}

}  // namespace platform

#endif  // KELT_PLATFORM_FAULT_H_
