// The one open dialog of the interface: a confirmation, a form of labelled
// fields, a picker list with type-to-filter, or an information text. Each
// kind is a type of its own; a key gives back an answer (confirmed, the
// submitted values, the picked row, ...) and the application decides what
// that answer does.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "term/input.hpp"
#include "ui/editor.hpp"

namespace trel::ui {

class Theme;

// One form field. A non-empty Options list makes it a choice cycled with
// left and right.
struct Field {
  std::string Label;
  std::string Value;  // the initial text, then the edited one
  bool Mask = false;  // a secret: drawn masked and never trimmed
  std::vector<std::string> Options;
  std::string Hint;  // shown under the focused field
};

// One picker row.
struct PickerItem {
  std::string Key;    // handed back when the row is picked
  std::string Label;  // shown
  std::string Desc;   // shown faint beside the label
};

// Rows in all from which a picker takes a typed filter.
inline constexpr size_t kSearchableRows = 7;

// What a key made of a dialog.
namespace answer {
struct None {};       // still open, nothing to act on
struct Closed {};     // closed with no action: ctrl+c, or enter with no row to pick
struct Cancelled {};  // closed with esc: the cancel action runs
struct Confirmed {};
struct Submitted {
  std::vector<std::string> values;  // in field order: trimmed, masked ones as typed
};
struct Picked {
  std::string key;
};
struct Moved {  // the picker cursor moved onto this row
  std::string key;
};
}  // namespace answer

using Answer = std::variant<answer::None, answer::Closed, answer::Cancelled, answer::Confirmed, answer::Submitted,
                            answer::Picked, answer::Moved>;

struct Confirm {
  std::string title;
  std::string message;  // the question
  std::string button;   // the label of the confirming button

  Answer update(const term::Key& key);
  std::string body(const Theme& th, int boxWidth) const;
};

struct Form {
  // Focus on the first field, loaded into the editor.
  Form(std::string title, std::vector<Field> fields);

  std::string title;
  std::vector<Field> fields;
  int focus = 0;    // the focused field
  Input editor;     // editor of the focused field
  std::string err;  // shown in place of the key line; the application sets it when a submit fails

  // Enter clears err and answers with the values.
  Answer update(const term::Key& key);
  std::string body(const Theme& th, int boxWidth) const;

  // Moves the focus by step, wrapping both ways.
  void nextField(int step);
  // Steps the focused field's value through its options.
  void cycleOption(int step);
  // The values in field order: trimmed, but masked ones as typed.
  std::vector<std::string> values();
  // The focused field into the editor, cursor at the end.
  void loadField();
  // The editor's text into the focused field.
  void storeField();
};

struct Picker {
  Picker(std::string title, std::vector<PickerItem> rows);

  std::string title;
  std::vector<PickerItem> all;    // every row
  std::vector<PickerItem> items;  // the rows shown (filtered)
  int cursor = 0;                 // index into items; -1 when nothing is selected
  std::string query;              // the filter text
  bool preview = false;           // rows are theme previews

  Answer update(const term::Key& key);
  std::string body(const Theme& th, int boxWidth, int height) const;

  // Rebuilds items from all and query.
  void refilter();
  bool searchable() const;
  // The row at cursor, when cursor is within items.
  std::optional<PickerItem> selected() const;

 private:
  // Moved for the selected row, None when there is none.
  Answer moved() const;
};

struct Info {
  std::string title;
  std::string message;  // the whole text, styled by the caller
};

using Modal = std::variant<Confirm, Form, Picker, Info>;

// Applies a key to whichever dialog is open. ctrl+c and esc mean the same
// in every kind; esc in a picker with a typed filter only clears it.
Answer update(Modal& m, const term::Key& key);
// The dialog drawn in a box and centred in width x height cells.
std::string view(const Modal& m, const Theme& th, int width, int height);
const std::string& titleOf(const Modal& m);

}  // namespace trel::ui
