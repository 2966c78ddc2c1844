// The one open dialog of the interface: a confirmation, a form of labelled
// fields, a picker list with type-to-filter, or an information text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cmd.hpp"
#include "term/input.hpp"
#include "ui/editor.hpp"

namespace trel::ui {

// The command a dialog's answer hands back (transitional: the kit will
// report answers and leave their commands to the loop).
using Cmd = tui::Cmd;

class Theme;


// One form field. A non-empty Options list makes it a choice cycled with
// left and right.
struct field {
  std::string Label;
  std::string Value;  // the initial text, then the edited one
  bool Mask = false;  // a secret: drawn masked and never trimmed
  std::vector<std::string> Options;
  std::string Hint;  // shown under the focused field
};

// One picker row.
struct pickerItem {
  std::string Key;    // handed to the pick callback
  std::string Label;  // shown
  std::string Desc;   // shown faint beside the label
};

enum class modalKind { confirm = 1, form = 2, picker = 3, info = 4 };

// Rows in all from which a picker takes a typed filter.
inline constexpr size_t kSearchableRows = 7;

// Held by the application through a shared pointer: a callback may replace
// the open dialog while this one is still handling its key.
struct modal : std::enable_shared_from_this<modal> {
  modalKind kind = modalKind::info;
  std::string title;
  std::string message;        // confirm: the question; info: the whole text
  std::vector<field> fields;  // form
  int focus = 0;              // form: the focused field
  input editor;               // form: editor of the focused field
  std::vector<pickerItem> items;  // picker: the rows shown (filtered)
  int cursor = 0;                 // picker: index into items; -1 when nothing is selected
  std::string confirm;            // confirm: the button label
  std::string err;                // form: error shown in place of the key line
  std::string query;              // picker: the filter text
  std::vector<pickerItem> all;    // picker: every row
  bool preview = false;           // picker rows are theme previews
  // Keys are dropped until the dialog has been on the screen once, so keys
  // typed before it appeared never answer it.
  bool holdUntilShown = false;

  std::function<void(const pickerItem&)> onCursor;  // the picker selection moved
  std::function<void()> onCancel;                   // cancelled with esc
  std::function<Cmd(const std::vector<std::string>&)> onSubmit;
  std::function<Cmd(const std::string&)> onPick;  // given the row's Key
  std::function<Cmd()> onConfirm;

  struct Outcome {
    Cmd cmd;
    bool closed = false;
  };
  // Applies a key: the command to run (may be none) and whether the dialog
  // is now closed.
  Outcome update(const term::Key& key);
  // The dialog drawn in a box and centred in width x height cells.
  std::string view(const Theme& th, int width, int height) const;

  // Rebuilds items from all and query.
  void refilter();
  // Runs onCursor with the selected row, when there is one.
  void moved();
  // Moves the form focus by step, wrapping both ways.
  void nextField(int step);
  // Steps the focused field's value through its options.
  void cycleOption(int step);
  // The form's values in field order: trimmed, but masked ones as typed.
  std::vector<std::string> values();
  // The focused field into the editor, cursor at the end.
  void loadField();
  // The editor's text into the focused field.
  void storeField();
  bool searchable() const;
  // The row at cursor, when cursor is within items.
  std::optional<pickerItem> selected() const;

 private:
  Outcome updateForm(const term::Key& key);
  Outcome updatePicker(const term::Key& key);
  std::string formBody(const Theme& th, int boxWidth) const;
  std::string pickerBody(const Theme& th, int boxWidth, int height) const;
};

using ModalPtr = std::shared_ptr<modal>;

ModalPtr newConfirm(std::string title, std::string message, std::string confirmLabel,
                    std::function<Cmd()> onConfirm);
ModalPtr newForm(std::string title, std::vector<field> fields,
                 std::function<Cmd(const std::vector<std::string>&)> onSubmit);
ModalPtr newPicker(std::string title, std::vector<pickerItem> items, std::function<Cmd(const std::string&)> onPick);

}  // namespace trel::ui
