#pragma once
// The open session streams: device sessions on the Terminal screen and the
// local shell on the Shell screen.

#include <memory>

#include "config/types.hpp"
#include "sshx/types.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

struct sessionScreen;

struct stream {
  streamID id = 0;
  config::Device dev;
  std::shared_ptr<sshx::Session> sess;
  sessionScreen* owner = nullptr;  // the screen its lines go to, none when null
  bool closed = false;
  OptErr err;
};

}  // namespace trel::tui
