// What the interface's model tests share: a sampler that never runs a
// collector, and running a command's work here, in order, as the program's
// workers would, handing every message back to the model.
#pragma once

#include <deque>
#include <memory>
#include <stop_token>

#include "sysinfo/sampler.hpp"
#include "tui/app.hpp"
#include "tui/pool.hpp"

namespace trel::tui::testkit {

inline std::shared_ptr<sysinfo::Sampler> quietSampler() {
  return std::make_shared<sysinfo::Sampler>([](const sysinfo::Target&, std::chrono::nanoseconds) {
    return sysinfo::ScriptOutput{"", base::Error("no collector in tests")};
  });
}

inline void settle(App& app, Cmd cmd) {
  std::deque<Cmd> todo;
  todo.push_back(std::move(cmd));
  while (!todo.empty()) {
    Cmd c = std::move(todo.front());
    todo.pop_front();
    std::stop_source stop;
    for (auto& j : c.serial()) {
      if (MsgPtr m = j(stop.get_token())) todo.push_back(app.Update(*m));
    }
    for (auto& j : c.jobs()) {
      if (MsgPtr m = j(stop.get_token())) todo.push_back(app.Update(*m));
    }
    for (auto& p : c.pumps()) {
      if (MsgPtr m = waitPump(p, stop.get_token())) todo.push_back(app.Update(*m));
    }
  }
}

}  // namespace trel::tui::testkit
