/*
 * Builds the two dialogs that save a record: a delete confirmation and a form whose submit turns
 * typed values into a store change. Both give the write to the context's saveCmd, and its result
 * comes back as a message. For the form that message is a SettingsSavedMsg whose follow-up runs on
 * the loop, and a failed save reopens the form by calling openSavingForm again.
 */
#include "app/forms.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "app/msg.hpp"

namespace trel::tui {

using ui::Field;

void confirmRemove(Context& c, std::string title, std::string message, std::string name,
                   std::function<base::Status(config::Store&, const std::string&)> remove) {
  c.openDialog(newConfirm(std::move(title), std::move(message), "delete",
                          [name = std::move(name), remove = std::move(remove)](Context& at) -> Cmd {
                            return at.saveCmd([name, remove](config::Store& store) -> MsgPtr {
                              // When failureToast yields a message for the removal's status, that
                              // message goes back in place of the "deleted" toast.
                              if (MsgPtr failed = failureToast(remove(store, name))) return failed;
                              return makeMsg(ToastMsg{"deleted " + name, ToastKind::OK});
                            });
                          }));
}

void openSavingForm(Context& c, std::string title, std::vector<Field> fields, FormMake make, std::string err) {
  // title, fields and make are copied into the submit action so that a failed save can rebuild the
  // same form after this call has returned.
  DialogPtr m = newForm(title, fields, [title, fields, make](Context& at, const std::vector<std::string>& vals)
                                           -> base::Result<Cmd> {
    base::Result<FormSave> made = make(vals);
    if (!made.ok()) return made.error();  // the form stays open with the message
    // The save fsyncs, so it runs on the saving worker; the form closes now
    // and comes back with what was typed when the save fails.
    return at.saveCmd([made = std::move(*made), title, fields, vals, make](config::Store& store) {
      base::Status st = made.write(store);
      OptErr failed;
      if (!st.ok()) failed = st.error();
      SettingsSavedMsg::Then then = [title, fields, vals, make](Context& c2, const std::string& name,
                                                                const OptErr& e) -> Cmd {
        if (!e) {
          c2.setToast("saved " + name, ToastKind::OK);
          return {};
        }
        std::vector<Field> typed = fields;
        // Values overwrite fields pairwise up to the shorter list; with 3 fields and 2 values, the
        // third field keeps the value it was given.
        for (size_t i = 0; i < typed.size() && i < vals.size(); ++i) typed[i].Value = vals[i];
        openSavingForm(c2, title, std::move(typed), make, e->text());
        return {};
      };
      return makeMsg(SettingsSavedMsg{made.name, failed, std::move(then)});
    });
  });
  // err is empty on a first opening and holds the store's error text when a failed save reopens
  // the form.
  m->showError(std::move(err));
  c.openDialog(std::move(m));
}

}  // namespace trel::tui
