// What the interface's model tests share: the model on a store of its own
// with both clocks moved by hand, a sampler that never runs a collector, a
// few devices, and running a command's work as the program's workers would,
// handing every message back to the model.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "config/store.hpp"
#include "root/app.hpp"
#include "support/jobs.hpp"
#include "support/tempdir.hpp"

namespace trel::tui::testkit {

inline void settle(App& app, Cmd cmd) {
  settle([&app](const Msg& m) { return app.Update(m); }, std::move(cmd));
}

// The model on a store of its own in a temporary directory, its wall clock
// now_ and steady clock steady_ moved by the test, a quiet sampler and a
// 120x40 window. A fixture that needs the store filled first or other
// options overrides SetUp with openStore() and build().
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openStore());
    build();
  }
  void openStore() {
    auto opened = config::Store::Open(dir_.Path("conf"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_ = std::move(*opened);
  }
  // Builds the app; what `o` leaves unset comes from the fixture.
  void build(AppOptions o = {}) {
    if (!o.clock) o.clock = [this] { return now_; };
    if (!o.sampler) o.sampler = quietSampler();
    if (!o.steady) o.steady = [this] { return steady_; };
    app_ = newApp(*store_, std::move(o));
    (void)app_->Update(Msg{WindowSizeMsg{120, 40}});
  }
  // A steady clock that follows the hand-moved wall clock, for tests that
  // move only now_.
  std::function<SteadyTime()> steadyFollowsWall() {
    return [this] { return SteadyTime{} + std::chrono::nanoseconds(now_.unix_nanos); };
  }

  template <typename T>
  Cmd send(T m) {
    return app_->Update(Msg{std::move(m)});
  }
  Cmd key(std::string name, std::string text = "") { return send(KeyMsg{std::move(name), std::move(text), false, false}); }
  // Both clocks at ms after the start, and a tick.
  Cmd tickAt(std::chrono::milliseconds ms) {
    now_ = at(ms);
    steady_ = steadyAt(ms);
    return send(TickMsg{now_});
  }
  void settle(Cmd cmd) { testkit::settle(*app_, std::move(cmd)); }
  void addDevice(const config::Device& d) { ASSERT_TRUE(store_->UpsertDevice(d).ok()) << d.Name; }
  // The open dialog as kind K. With none open, or one of another kind, the
  // test fails by the exception.
  template <class K>
  K& dialog() {
    if (!app_->modal) throw std::logic_error("no dialog is open");
    return std::get<K>(app_->modal->box);
  }

  testing::TempDir dir_{"trel-model"};
  std::unique_ptr<config::Store> store_;
  base::Time now_ = at(0ms);
  SteadyTime steady_ = steadyAt(0ms);
  std::unique_ptr<App> app_;
};

}  // namespace trel::tui::testkit
