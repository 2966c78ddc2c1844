#pragma once
// The open dialog as the application holds it: the kit's dialog, which
// turns keys into answers, and the actions those answers run. An action is
// handed the context when it runs and keeps no pointer to it, so a dialog
// never outlives what it acts on.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/cmd.hpp"
#include "base/result.hpp"
#include "term/input.hpp"
#include "ui/dialog.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {

class Context;

class Dialog : public std::enable_shared_from_this<Dialog> {
 public:
  using ConfirmAction = std::function<Cmd(Context&)>;
  // The command to run as the form closes, or the error that keeps it open
  // and is shown in place of its key line.
  using SubmitAction = std::function<base::Result<Cmd>(Context&, const std::vector<std::string>&)>;
  using PickAction = std::function<Cmd(Context&, const std::string& key)>;
  using MoveAction = std::function<void(Context&, const std::string& key)>;
  using CancelAction = std::function<void(Context&)>;

  explicit Dialog(ui::Modal m) : box(std::move(m)) {}

  ui::Modal box;
  // Keys are dropped until the dialog has been on the screen once, so keys
  // typed before it appeared never answer it.
  bool holdUntilShown = false;

  ConfirmAction onConfirm;  // confirm; unset: only closes
  SubmitAction onSubmit;    // form; unset: enter only closes
  PickAction onPick;        // picker, given the row's Key; unset: enter only closes
  MoveAction onMove;        // the picker cursor moved onto a row
  CancelAction onCancel;    // esc

  struct Outcome {
    Cmd cmd;
    bool closed = false;
  };
  // Applies a key and runs the action its answer calls for. An action may
  // make another dialog the open one; this one stays alive until the key is
  // handled and reports itself closed all the same.
  Outcome key(Context& app, const term::Key& key);

  // A form shows text in place of its key line (a failed save, a join
  // that needs a password); the other kinds have no error line.
  void showError(std::string text) {
    if (auto* form = std::get_if<ui::Form>(&box)) form->err = std::move(text);
  }

  std::string view(const ui::Theme& th, int width, int height) const { return ui::view(box, th, width, height); }
  const std::string& title() const { return ui::titleOf(box); }
};

using DialogPtr = std::shared_ptr<Dialog>;

DialogPtr newConfirm(std::string title, std::string message, std::string button, Dialog::ConfirmAction onConfirm);
DialogPtr newForm(std::string title, std::vector<ui::Field> fields, Dialog::SubmitAction onSubmit);
DialogPtr newPicker(std::string title, std::vector<ui::PickerItem> items, Dialog::PickAction onPick);
DialogPtr newInfo(std::string title, std::string message);

}  // namespace trel::tui
