#pragma once
// What the program loop drives: the one object that takes the messages and
// draws the frames. The loop knows it by this face only; the App is one.

#include <string>

#include "config/store.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Model {
 public:
  virtual ~Model() = default;

  // The first command, before the first message.
  [[nodiscard]] virtual Cmd Init() = 0;
  [[nodiscard]] virtual Cmd Update(const Msg& msg) = 0;
  // The whole frame; empty until the first window size.
  [[nodiscard]] virtual std::string View() const = 0;
  // Told after each frame put on the terminal.
  virtual void FrameShown() = 0;
  // The interface ends: every open session is closed.
  virtual void CloseSessions() = 0;
  // The store the saving worker runs the saves on and takes other
  // processes' saves from.
  [[nodiscard]] virtual config::Store& DataStore() = 0;

 protected:
  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
};

}  // namespace trel::tui
