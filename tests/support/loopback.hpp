// TCP ports on 127.0.0.1 for tests that probe them: one with a listener,
// and one with nothing behind it.
#pragma once

#include "base/fd.hpp"

namespace trel::testing {

// A listening socket on 127.0.0.1 and a free port, closed with the object.
// A failure to set it up fails the running test.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// A port on 127.0.0.1 with nothing listening: bound once, then released.
int ClosedPort();

}  // namespace trel::testing
