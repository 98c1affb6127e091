// Error values. An Error is either a platform error (a failed system call on
// a path, printed the way the rest of the world prints it: "open x:
// permission denied") or one of the program's own messages, optionally
// wrapping a cause that is printed after a colon.
#ifndef KELT_PLATFORM_ERROR_H_
#define KELT_PLATFORM_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Error {
 public:
  // A message of the program's own, with no cause.
  static Error New(std::string message);
  // "message: cause" where the cause stays reachable (the %w form).
  static Error Wrap(std::string message, const Error& cause);
  // A failed operation on a path: "op path: text of errnum".
  static Error Path(std::string_view op, std::string_view path, int errnum);
  // A failed system call with no path: "op: text of errnum".
  static Error Syscall(std::string_view op, int errnum);
  // The error of the calling thread's errno for op on path.
  static Error FromErrno(std::string_view op, std::string_view path);

  // The whole text, causes included (the %v form).
  const std::string& message() const { return rep_->text; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return rep_->cause.get(); }

  // The system error number of this error when it is a platform error
  // itself, else 0. Never looks through the program's own wrappers.
  int platform_errno() const { return rep_->platform ? rep_->errnum : 0; }
  // A platform error saying access was denied (EACCES or EPERM). The
  // program's own wrappers hide the cause from this test on purpose.
  bool IsPermission() const;
  // A platform error saying the path does not exist, seen through
  // every wrapper (the errors.Is form).
  bool IsNotExist() const;
  // Whether this error or any cause is a platform error with errnum.
  bool Is(int errnum) const;

 private:
  struct Rep {
    std::string text;
    int errnum = 0;
    bool platform = false;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error::New(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// The lower-case text of a system error number, as Go prints it
// ("no such file or directory", "permission denied").
std::string ErrnoText(int errnum);

}  // namespace platform

#endif  // KELT_PLATFORM_ERROR_H_
