/*
 * Turns each key into the kit modal's answer and runs the action that answer calls for, and builds
 * each kind of dialog with its action. A dialog reports itself closed on every answer except None
 * and Moved, and except a submit whose action returns an error. The factories create dialogs with
 * make_shared, which key needs for weak_from_this.
 */
#include "app/modal.hpp"

#include "base/overloaded.hpp"

namespace trel::tui {

using base::Overloaded;

Dialog::Outcome Dialog::key(Context& c, const term::Key& key) {
  // An action that opens another dialog drops the application's reference
  // to this one while it still runs.
  const std::shared_ptr<Dialog> self = weak_from_this().lock();
  ui::Answer answer = ui::update(box, key);
  return std::visit(
      Overloaded{
          [](ui::answer::None&) { return Outcome{}; },
          [](ui::answer::Closed&) { return Outcome{Cmd(), true}; },
          [&](ui::answer::Cancelled&) {
            if (onCancel) {
              // Each action is copied before it runs, so the callable stays alive even if running
              // it reassigns this dialog's members.
              auto run = onCancel;
              run(c);
            }
            return Outcome{Cmd(), true};
          },
          [&](ui::answer::Confirmed&) {
            if (!onConfirm) return Outcome{Cmd(), true};
            auto run = onConfirm;
            return Outcome{run(c), true};
          },
          [&](ui::answer::Submitted& s) {
            if (!onSubmit) return Outcome{Cmd(), true};
            auto run = onSubmit;
            // A failed submit keeps the form open with the error's text shown in place of the key
            // line, and no command is returned.
            base::Result<Cmd> done = run(c, s.values);
            if (done.ok()) return Outcome{std::move(*done), true};
            showError(done.error().text());
            return Outcome{};
          },
          [&](ui::answer::Picked& p) {
            if (!onPick) return Outcome{Cmd(), true};
            auto run = onPick;
            return Outcome{run(c, p.key), true};
          },
          [&](ui::answer::Moved& m) {
            if (onMove) {
              auto run = onMove;
              // A cursor move only tells the action; the picker stays open.
              run(c, m.key);
            }
            return Outcome{};
          },
      },
      answer);
}

DialogPtr newConfirm(std::string title, std::string message, std::string button, Dialog::ConfirmAction onConfirm) {
  auto d = std::make_shared<Dialog>(ui::Confirm{std::move(title), std::move(message), std::move(button)});
  d->onConfirm = std::move(onConfirm);
  return d;
}

DialogPtr newForm(std::string title, std::vector<ui::Field> fields, Dialog::SubmitAction onSubmit) {
  auto d = std::make_shared<Dialog>(ui::Form(std::move(title), std::move(fields)));
  d->onSubmit = std::move(onSubmit);
  return d;
}

DialogPtr newPicker(std::string title, std::vector<ui::PickerItem> items, Dialog::PickAction onPick) {
  auto d = std::make_shared<Dialog>(ui::Picker(std::move(title), std::move(items)));
  d->onPick = std::move(onPick);
  return d;
}

// No action is set, so any answer of an info dialog only closes it.
DialogPtr newInfo(std::string title, std::string message) {
  return std::make_shared<Dialog>(ui::Info{std::move(title), std::move(message)});
}

}  // namespace trel::tui
