// One screen driven against a context of its own, without root: a store in
// a temporary directory, both clocks moved by hand, a sampler that never
// runs a collector, a 120x40 window and the screen's state made by its
// definition. What the screen asks of the rest of the interface is kept in
// `asked`, answered with nothing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/context.hpp"
#include "app/screen_def.hpp"
#include "config/store.hpp"
#include "support/jobs.hpp"
#include "support/tempdir.hpp"
#include "ui/theme.hpp"

namespace trel::tui::testkit {

// What the context shows, made before the context over it.
struct ScreenContextParts {
  ContextParts parts;
};

class ScreenContext final : private ScreenContextParts, private ContextOwner, public Context {
 public:
  ScreenContext(std::shared_ptr<config::Store> st, const ScreenDef& def, const base::Time* wall,
                const SteadyTime* steady)
      : ScreenContextParts{ContextParts(
            *st, [wall] { return *wall; }, [steady] { return *steady; }, quietSampler())},
        Context(parts, *this),
        def_(def) {
    parts.sharedStore = std::move(st);
    if (def.state != nullptr) parts.states[static_cast<size_t>(index(def.id))] = def.state();
    parts.th = ui::newTheme(settings().Theme);
    parts.w = 120;
    parts.h = 40;
  }

  [[nodiscard]] const ScreenDef& def() const { return def_; }

  // The store's latest document, as the model takes it before a message.
  void refresh() { parts.takeData(); }
  void resize(int width, int height) {
    parts.w = width;
    parts.h = height;
  }
  // The intents asked so far of kind I.
  template <class I>
  [[nodiscard]] std::vector<I> askedFor() const {
    std::vector<I> out;
    for (const Intent& i : asked) {
      if (const I* p = std::get_if<I>(&i)) out.push_back(*p);
    }
    return out;
  }
  [[nodiscard]] const Toast& shownToast() const { return parts.toast; }

  std::vector<Intent> asked;

 private:
  [[nodiscard]] ScreenID shown() const override { return def_.id; }
  Cmd answer(const Intent& what) override {
    asked.push_back(what);
    return {};
  }
  const ScreenDef& def_;
};

// The fixture: one screen, its definition's hooks as a user meets them.
// SetUp opens the store; a test that needs the store filled first calls
// openStore() and build() itself.
class ScreenTest : public ::testing::Test {
 protected:
  explicit ScreenTest(const ScreenDef& def) : def_(def) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openStore());
    build();
  }
  void openStore() {
    auto opened = config::Store::Open(dir_.Path("conf"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store_ = std::shared_ptr<config::Store>(std::move(*opened));
  }
  void build() { ctx_ = std::make_unique<ScreenContext>(store_, def_, &now_, &steady_); }

  template <class S>
  S& state() {
    return ctx_->stateOf<S>(def_.id);
  }
  Cmd key(std::string name, std::string text = "") {
    ctx_->refresh();
    if (def_.key == nullptr) throw std::logic_error("the screen takes no keys");
    return def_.key(*ctx_, KeyMsg{std::move(name), std::move(text), false, false});
  }
  // A screen message through its envelope, as the dispatcher routes it.
  template <class M>
  Cmd send(M m) {
    ctx_->refresh();
    Msg msg{std::move(m)};
    return def_.update(*ctx_, std::get<ScreenMsg>(msg.v));
  }
  // Runs the command's work and hands its messages back to the screen: a
  // screen message to its update, a job's store write on to the saving
  // worker as the model does, the core's other messages to `core` (none by
  // default).
  void settle(Cmd cmd, std::function<Cmd(const Msg&)> core = nullptr) {
    testkit::settle(
        [&](const Msg& m) {
          ctx_->refresh();
          if (const auto* own = std::get_if<ScreenMsg>(&m.v); own != nullptr && own->to == def_.id) {
            return def_.update(*ctx_, *own);
          }
          if (const auto* save = std::get_if<SaveMsg>(&m.v)) return ctx_->saveCmd(save->write);
          return core ? core(m) : Cmd{};
        },
        std::move(cmd));
  }
  [[nodiscard]] std::string view() const { return def_.view(*ctx_, ctx_->width(), ctx_->height()); }

  const ScreenDef& def_;
  testing::TempDir dir_{"trel-screen"};
  std::shared_ptr<config::Store> store_;
  base::Time now_ = at(std::chrono::milliseconds(0));
  SteadyTime steady_ = steadyAt(std::chrono::milliseconds(0));
  std::unique_ptr<ScreenContext> ctx_;
};

}  // namespace trel::tui::testkit
