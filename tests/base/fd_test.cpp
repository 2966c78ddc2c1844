/*
 * Checks UniqueFd ownership on pipe ends from MakePipe. Both ends come close-on-exec, and a move
 * hands the descriptor on and empties the source. release gives the descriptor up without closing
 * it, while Close and an empty reset close it.
 */
#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace trel::base {
namespace {

// A descriptor counts as open unless F_GETFD fails with EBADF, so other failures do not read as
// closed.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceAndFollowsMoves) {
  auto p = MakePipe();
  ASSERT_TRUE(p.ok()) << p.error().text();
  const int r = p->read.get();
  const int w = p->write.get();
  EXPECT_NE(::fcntl(r, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(w, F_GETFD) & FD_CLOEXEC, 0);
  {
    UniqueFd moved = std::move(p->read);
    EXPECT_FALSE(p->read.valid());
    UniqueFd again;
    again = std::move(moved);
    EXPECT_EQ(again.get(), r);
    EXPECT_TRUE(isOpen(r));
  }
  EXPECT_FALSE(isOpen(r));  // closed by the last owner, exactly once

  const int raw = p->write.release();
  EXPECT_FALSE(p->write.valid());
  EXPECT_TRUE(isOpen(raw));
  UniqueFd owner(raw);
  EXPECT_TRUE(owner.Close("pipe").ok());
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(isOpen(raw));
  EXPECT_TRUE(owner.Close("pipe").ok());  // nothing held: nothing to do
}

TEST(UniqueFd, ResetToSelfKeepsTheDescriptor) {
  auto p = MakePipe(O_NONBLOCK);
  ASSERT_TRUE(p.ok());
  EXPECT_NE(::fcntl(p->read.get(), F_GETFL) & O_NONBLOCK, 0);
  const int r = p->read.get();
  // Resetting to the descriptor already held must not close it.
  p->read.reset(r);
  EXPECT_TRUE(isOpen(r));
  p->read.reset();
  EXPECT_FALSE(isOpen(r));
}

}  // namespace
}  // namespace trel::base
