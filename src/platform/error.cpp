/*
 * Builds error values as a shared record that is not changed once made, holding finished text, an
 * optional errno and an optional cause. Each factory fills a fresh record and hands it over as
 * const, so copies of an Error share it. Is walks the cause chain from the outermost error
 * inwards, while IsPermission looks at the outermost alone.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  return Error(std::move(rep));
}

Error Error::Wrap(std::string message, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  rep->text += ": ";
  // The cause's text already includes its own causes, so wrapping "a: b" with "c" gives "c: a: b".
  rep->text += cause.message();
  rep->cause = std::make_shared<const Error>(cause);
  return Error(std::move(rep));
}

Error Error::Path(std::string_view op, std::string_view path, int errnum) {
  auto rep = std::make_shared<Rep>();
  rep->text = fmt::format("{} {}: {}", op, path, ErrnoText(errnum));
  rep->errnum = errnum;
  rep->platform = true;
  return Error(std::move(rep));
}

Error Error::Syscall(std::string_view op, int errnum) {
  auto rep = std::make_shared<Rep>();
  rep->text = fmt::format("{}: {}", op, ErrnoText(errnum));
  rep->errnum = errnum;
  rep->platform = true;
  return Error(std::move(rep));
}

Error Error::FromErrno(std::string_view op, std::string_view path) {
  return Path(op, path, errno);
}

bool Error::IsPermission() const {
  return rep_->platform && (rep_->errnum == EACCES || rep_->errnum == EPERM);
}

bool Error::IsNotExist() const { return Is(ENOENT); }

bool Error::Is(int errnum) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->rep_->platform && e->rep_->errnum == errnum) return true;
  }
  return false;
}

std::string ErrnoText(int errnum) {
  // Go's texts are glibc's with a lower-case first letter, apart from a few.
  switch (errnum) {
    case 0: return "errno 0";
    case EAGAIN: return "resource temporarily unavailable";
    default: break;
  }
  const char* d = strerrordesc_np(errnum);
  // A number the library does not know still gets a text: 9999 gives "errno 9999".
  if (d == nullptr) return "errno " + std::to_string(errnum);
  std::string s(d);
  // Two leading capitals are taken as an acronym and stay; "Permission denied" becomes "permission
  // denied".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace platform
