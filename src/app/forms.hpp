#pragma once
// The dialogs that save a record: a form whose values become a store change,
// and the delete confirmation. Both save on the saving worker.

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/store.hpp"
#include "ui/dialog.hpp"

namespace trel::tui {

class Context;

// What a form's submit saves: the name for the toast and the store change.
struct FormSave {
  std::string name;
  std::function<base::Status(config::Store&)> write;
};
// Makes the save of a form's values, or the message the form shows.
using FormMake = std::function<base::Result<FormSave>(const std::vector<std::string>&)>;
// A form whose submit makes a record of the values and saves it on the
// saving worker: an error of make stays in the open form; a save toasts
// "saved NAME", and a failed save opens the form again with the values
// typed and the store's error. err is the message it opens with.
void openSavingForm(Context& c, std::string title, std::vector<ui::Field> fields, FormMake make, std::string err = "");
// The delete dialog: confirming runs remove with the name on the saving
// worker and toasts "deleted NAME", or the error.
void confirmRemove(Context& c, std::string title, std::string message, std::string name,
                   std::function<base::Status(config::Store&, const std::string&)> remove);

// A form field bound to the member of R its value fills: values are read
// back by binding, so a field added or moved shifts no other.
template <class R>
struct Bound {
  std::string R::*member;
  ui::Field field;
};

template <class R>
[[nodiscard]] std::vector<ui::Field> fieldsOf(const std::vector<Bound<R>>& form) {
  std::vector<ui::Field> out;
  out.reserve(form.size());
  for (const Bound<R>& b : form) out.push_back(b.field);
  return out;
}

// The submitted values into a record: each into its field's member, as typed.
template <class R>
[[nodiscard]] R valuesOf(const std::vector<Bound<R>>& form, const std::vector<std::string>& values) {
  R out{};
  for (size_t i = 0; i < form.size() && i < values.size(); ++i) out.*(form[i].member) = values[i];
  return out;
}

}  // namespace trel::tui
