/*
 * Pins down the text of errors and the questions callers may ask of them. Messages put the
 * operation first, then the path if there is one, then the system's reason in lower case. The
 * permission and not-exist tests go by the errno an error was built from, not by its wording, and
 * they differ in how they treat wrapped errors.
 */
#include "platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Error, PathErrorsReadLikeTheSystemsOwn) {
  EXPECT_EQ(Error::Path("open", "x", EACCES).message(), "open x: permission denied");
  EXPECT_EQ(Error::Path("open", "x", ENOENT).message(), "open x: no such file or directory");
  EXPECT_EQ(Error::Path("read", "d", EISDIR).message(), "read d: is a directory");
  EXPECT_EQ(Error::Syscall("flock", EAGAIN).message(), "flock: resource temporarily unavailable");
}

TEST(Error, WrapPutsTheCauseAfterAColon) {
  Error e = Error::Wrap("unpack a.zip", Error::New("zip: not a valid zip file"));
  EXPECT_EQ(e.message(), "unpack a.zip: zip: not a valid zip file");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "zip: not a valid zip file");
}

TEST(Error, PermissionTestSeesOnlyPlatformErrors) {
  Error denied = Error::Path("open", "x", EACCES);
  EXPECT_TRUE(denied.IsPermission());
  EXPECT_TRUE(Error::Path("open", "x", EPERM).IsPermission());
  // Wrapping hides a permission error from this test, while IsNotExist still finds its cause under
  // a wrapper. Code that asks about permission must do so before it wraps.
  EXPECT_FALSE(Error::Wrap("unpack x", denied).IsPermission());
  EXPECT_FALSE(Error::Path("open", "x", ENOENT).IsPermission());
  EXPECT_FALSE(Error::New("permission denied").IsPermission());
}

TEST(Error, NotExistSeesThroughWrappers) {
  Error missing = Error::Path("open", "x", ENOENT);
  EXPECT_TRUE(missing.IsNotExist());
  EXPECT_TRUE(Error::Wrap("cannot read x", missing).IsNotExist());
  EXPECT_FALSE(Error::New("no such file or directory").IsNotExist());
}

}  // namespace
}  // namespace platform
