/*
 * Pins down Error and Result: wrapf formats a message and keeps its first Error argument as the
 * cause, isError matches sentinel identity found anywhere along that cause chain, and Result holds
 * either a value or, through fail, an Error. pathError and sysError turn an errno into lowercase
 * text after the operation and path.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace folian {
namespace {

const Error kSentinelA = Error::sentinel("sentinel a");
const Error kSentinelB = Error::sentinel("sentinel b");

TEST(ErrorTest, WrapKeepsCauseAndText) {
  Error inner("disk full");
  Error outer = wrapf("audio write error: {}", inner);
  EXPECT_EQ(outer.message(), "audio write error: disk full");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "disk full");
  EXPECT_EQ(outer.cause()->cause(), nullptr);
}

TEST(ErrorTest, SentinelsFoundThroughAnyDepth) {
  struct Case {
    const char* name;
    Error err;
    bool isA;
    bool isB;
  };
  // Three wraps deep, isError still reaches the sentinel and the messages stack from the outside
  // in.
  Error depth3 = wrapf("c: {}", wrapf("b: {}", wrapf("a: {}", kSentinelA)));
  const Case cases[] = {
      {"sentinel itself", kSentinelA, true, false},
      {"wrapped once", wrapf("x: {}", kSentinelA), true, false},
      {"wrapped three times", depth3, true, false},
      {"other sentinel", wrapf("x: {}", kSentinelB), false, true},
      {"same text, no identity", Error("sentinel a"), false, false},
      {"plain errorf", errorf("x: {}", kSentinelA), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isError(c.err, kSentinelA), c.isA) << c.name;
    EXPECT_EQ(isError(c.err, kSentinelB), c.isB) << c.name;
  }
  EXPECT_EQ(depth3.message(), "c: b: a: sentinel a");
  // Errors without identity never match anything, not even themselves.
  Error plain("x");
  EXPECT_FALSE(isError(plain, plain));
}

TEST(ErrorTest, WrapfUsesFirstErrorArgument) {
  Error first = Error::sentinel("first");
  Error second("second");
  // 7 is not an Error, so the cause is the first Error argument, first, which isError then finds;
  // second only adds text.
  Error e = wrapf("{} {} {}", 7, first, second);
  EXPECT_EQ(e.message(), "7 first second");
  EXPECT_TRUE(isError(e, first));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    // fail turns an Error into the failed Result, so either branch returns through the same type.
    if (n % 2 != 0) return fail(errorf("odd number {}", n));
    return n / 2;
  };
  EXPECT_EQ(half(8).value(), 4);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "odd number 3");
}

TEST(ErrorTest, SystemErrorsReadLikeGo) {
  EXPECT_EQ(pathError("open", "/x", ENOENT).message(), "open /x: no such file or directory");
  EXPECT_EQ(sysError("listen", EADDRINUSE).message(), "listen: address already in use");
}

}  // namespace
}  // namespace folian
