/*
 * Checks that a wrapped error keeps its cause's text, kind and errno, that a Result chain returns
 * the first error raised, and that a drop-oldest channel keeps only its newest values.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/chan.hpp"

namespace trel::base {
namespace {

TEST(Error, WrapKeepsCauseAndKind) {
  Error cause = Error::FromErrno("open /x/data.json", ENOENT);
  EXPECT_EQ(cause.text(), "open /x/data.json: no such file or directory");
  Error e = Error::Wrap("parse data.json", cause);
  EXPECT_EQ(e.text(), "parse data.json: open /x/data.json: no such file or directory");
  EXPECT_TRUE(e.Is(ErrorKind::kNotExist));
  EXPECT_FALSE(e.Is(ErrorKind::kTimeout));
  EXPECT_EQ(e.Errno(), ENOENT);
}

Result<int> half(int v) {
  if (v % 2 != 0) return Errorf("{} is odd", v);
  return v / 2;
}

Result<int> quarter(int v) {
  TREL_ASSIGN_OR_RETURN(int h, half(v));
  return half(h);
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, so the second half call fails and quarter returns that error unchanged.
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "3 is odd");
}

TEST(Chan, DropOldestKeepsTheNewest) {
  Chan<int> c(3);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.SendDropOldest(i));
  c.Close();
  std::vector<int> got;
  while (auto v = c.Recv()) got.push_back(*v);
  // Ten sends into a capacity of 3 push out 0 through 6; after Close the rest still drain, but a
  // further send is refused.
  EXPECT_EQ(got, (std::vector<int>{7, 8, 9}));
  EXPECT_FALSE(c.SendDropOldest(1));
}

}  // namespace
}  // namespace trel::base
