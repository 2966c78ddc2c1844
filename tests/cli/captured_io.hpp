// Streams for calling a sub-command in-process and reading what it wrote.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "config/store.hpp"
#include "support/tempdir.hpp"

namespace trel::cli::testing {

// Standard output and error of one command, each a temporary file.
class CapturedIo {
 public:
  CapturedIo() : out_(std::tmpfile()), err_(std::tmpfile()) {
    io_.in = nullptr;
    io_.out = out_;
    io_.err = err_;
  }
  ~CapturedIo() {
    std::fclose(out_);
    std::fclose(err_);
  }
  CapturedIo(const CapturedIo&) = delete;
  CapturedIo& operator=(const CapturedIo&) = delete;

  Io& io() { return io_; }
  std::string out() { return slurp(out_); }
  std::string err() { return slurp(err_); }

 private:
  static std::string slurp(FILE* f) {
    std::fflush(f);
    const long end = std::ftell(f);
    std::string s(static_cast<size_t>(end), '\0');
    std::rewind(f);
    const size_t n = std::fread(s.data(), 1, s.size(), f);
    s.resize(n);
    std::fseek(f, 0, SEEK_END);
    return s;
  }
  FILE* out_;
  FILE* err_;
  Io io_;
};

// A store in a fresh temporary directory.
struct TempStore {
  trel::testing::TempDir dir{"trel-inventory"};
  std::unique_ptr<config::Store> store;
  TempStore() {
    auto opened = config::Store::Open(dir.Path("conf"));
    if (opened.ok()) store = std::move(*opened);
  }
};

// What one in-process command call gave.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

template <typename Fn>
Ran runCmd(Fn fn, config::Store& store, const Words& words) {
  CapturedIo cap;
  const int status = fn(store, words, cap.io());
  return {status, cap.out(), cap.err()};
}

}  // namespace trel::cli::testing
