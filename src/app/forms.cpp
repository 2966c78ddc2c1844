#include "app/forms.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "app/msg.hpp"

namespace trel::tui {

using ui::field;
using ui::modal;

void confirmRemove(Context& c, std::string title, std::string message, std::string name,
                   std::function<base::Status(config::Store&, const std::string&)> remove) {
  std::shared_ptr<config::Store> store = c.jobStore();  // guards itself; the save runs on the saving worker
  c.openDialog(ui::newConfirm(std::move(title), std::move(message), "delete",
                         [store, name = std::move(name), remove = std::move(remove)]() -> Cmd {
                           return Cmd::Serial([store, name, remove](std::stop_token) -> MsgPtr {
                             base::Status st = remove(*store, name);
                             if (!st.ok()) return makeMsg(toastMsg{st.error().text(), toastKind::Err});
                             return makeMsg(toastMsg{"deleted " + name, toastKind::OK});
                           });
                         }));
}

void openSavingForm(Context& c, std::string title, std::vector<field> fields, formMake make, std::string err) {
  std::shared_ptr<config::Store> store = c.jobStore();
  ui::ModalPtr m = ui::newForm(title, fields, nullptr);
  std::weak_ptr<modal> self = m;
  m->onSubmit = [store, self, title, fields, make](const std::vector<std::string>& vals) -> Cmd {
    base::Result<formSave> made = make(vals);
    if (!made.ok()) {
      // The form stays open with the message.
      if (ui::ModalPtr form = self.lock()) form->err = made.error().text();
      return {};
    }
    // The save fsyncs, so it runs on the saving worker; the form closes now
    // and comes back with what was typed when the save fails.
    return Cmd::Serial([store, made = std::move(*made), title, fields, vals, make](std::stop_token) {
      base::Status st = made.write(*store);
      OptErr failed;
      if (!st.ok()) failed = st.error();
      settingsSavedMsg::Then then = [title, fields, vals, make](Context& c2, const std::string& name,
                                                                const OptErr& e) -> Cmd {
        if (!e) {
          c2.setToast("saved " + name, toastKind::OK);
          return {};
        }
        std::vector<field> typed = fields;
        for (size_t i = 0; i < typed.size() && i < vals.size(); ++i) typed[i].Value = vals[i];
        openSavingForm(c2, title, std::move(typed), make, e->text());
        return {};
      };
      return makeMsg(settingsSavedMsg{made.name, failed, std::move(then)});
    });
  };
  m->err = std::move(err);
  c.openDialog(std::move(m));
}

}  // namespace trel::tui
