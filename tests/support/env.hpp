// One variable of this process's environment set for a scope, then put back.
//
// setenv is not safe while another thread may read the environment (a
// worker starting a child, a getenv in a library), so this refuses, with a
// failure, to change it while the process runs a second thread: set what a
// test needs before it starts any, or give the child its environment
// explicitly (ProcessOptions::env).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trel::testing {

// The ids of this process's threads.
inline std::vector<std::string> ThreadIds() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ids.push_back(it->path().filename().string());
  }
  return ids;
}

// The threads there before the program's own code ran: the main thread,
// and under an emulator in user mode (qemu) the emulator's own, which it
// starts first and which reads no guest environment.
inline const std::vector<std::string> kThreadsAtLoad = ThreadIds();

// The number of threads this process started: one for the main thread.
inline int ThreadCount() {
  int n = 1;
  for (const std::string& id : ThreadIds()) {
    n += std::find(kThreadsAtLoad.begin(), kThreadsAtLoad.end(), id) == kThreadsAtLoad.end();
  }
  return n;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (!alone()) return;
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    set_ = true;
  }
  ~ScopedEnv() {
    if (!set_ || !alone()) return;
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  bool alone() const {
    const int n = ThreadCount();
    if (n == 1) return true;
    ADD_FAILURE() << "ScopedEnv(" << name_ << "): the process runs " << n
                  << " threads; set the environment before any starts";
    return false;
  }
  const char* name_;
  std::optional<std::string> old_;
  bool set_ = false;
};

}  // namespace trel::testing
