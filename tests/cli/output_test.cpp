// Standard output that cannot be written is a failure of the command, not a
// success: the shared output helpers keep the first error and the status
// of every command is settled from it.
#include "cli/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace trel::cli {
namespace {

// A stream the error text can be read back from.
struct ErrStream {
  FILE* f = std::tmpfile();
  ~ErrStream() { std::fclose(f); }
  std::string text() {
    std::fflush(f);
    std::string s(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    s.resize(std::fread(s.data(), 1, s.size(), f));
    return s;
  }
};

TEST(Output, FullDeviceFailsTheCommand) {
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ErrStream err;
  struct Case {
    int status, want;
  };
  for (const Case& c : {Case{0, 1}, Case{2, 2}}) {
    Io io{nullptr, full, err.f};
    EXPECT_FALSE(Print(io, "a line\n"));
    EXPECT_EQ(io.out_errno, ENOSPC);
    EXPECT_FALSE(Print(io, "more"));  // nothing after the first failure
    EXPECT_EQ(FinishOutput(io, c.status), c.want);
  }
  EXPECT_EQ(err.text(),
            "error: write standard output: no space left on device\n"
            "error: write standard output: no space left on device\n");
  std::fclose(full);
}

// A reader that went away ends the command as failed, without a message
// nobody would read.
TEST(Output, ClosedPipeFailsQuietly) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  ErrStream err;
  Io io{nullptr, out, err.f};
  base::JsonWriter w;
  w.BeginObject();
  w.EndObject();
  PrintJSON(io, w);
  EXPECT_EQ(io.out_errno, EPIPE);
  EXPECT_EQ(FinishOutput(io, 0), 1);
  EXPECT_EQ(err.text(), "");
  std::fclose(out);
}

TEST(Output, WrittenOutputKeepsTheStatus) {
  FILE* out = std::tmpfile();
  ErrStream err;
  Io io{nullptr, out, err.f};
  EXPECT_TRUE(Print(io, "fine\n"));
  EXPECT_EQ(FinishOutput(io, 0), 0);
  EXPECT_EQ(FinishOutput(io, 2), 2);
  EXPECT_EQ(err.text(), "");
  std::fclose(out);
}

}  // namespace
}  // namespace trel::cli
