#pragma once
// The Services screen: the monitored host's systemd units.

#include <string>
#include <vector>

#include "sysinfo/services.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "ui/textview.hpp"

namespace trel::tui {

class Context;

struct ServicesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
  std::vector<sysinfo::Service> list;
  bool loaded = false;
  bool loading = false;
  std::string err;
  std::string title;  // the detail's title, empty when no detail was asked for
  std::string busy;   // the running request, empty when none
  ui::TextView detail;    // the status or journal text of a unit
  // A forced reload asked for while a load ran: started when that one ends.
  bool reloadPending = false;
  // The latest status or journal request; older answers are dropped.
  int textSeq = 0;
};

[[nodiscard]] std::string servicesView(const Context& c, const ServicesScreen& s, int w, int h);
[[nodiscard]] Cmd servicesKey(Context& c, ServicesScreen& s, const KeyMsg& key);
// Loads the unit list of the monitored host, unless it is loaded or a load
// runs.
[[nodiscard]] Cmd servicesLoad(const Context& c, ServicesScreen& s);
// Loads the list again, also when it is loaded; while a load runs, once that
// one ends.
[[nodiscard]] Cmd servicesReload(const Context& c, ServicesScreen& s);
// A unit's status (kind other than "logs") or journal tail, read on a worker.
[[nodiscard]] Cmd loadServiceText(const Context& c, ServicesScreen& s, const std::string& kind,
                                  const std::string& unit);
[[nodiscard]] std::vector<sysinfo::Service> filtered(const ServicesScreen& s);
// The state cell of a row.
[[nodiscard]] std::string serviceBadge(const ui::Theme& th, const sysinfo::Service& svc);

// The answers of the loaders and the actions.
[[nodiscard]] Cmd acceptServices(const Context& c, ServicesScreen& s, const ServicesMsg& m);
void acceptServiceText(const Context& c, ServicesScreen& s, const ServiceTextMsg& m);
[[nodiscard]] Cmd acceptServiceAction(Context& c, ServicesScreen& s, const ServiceActionMsg& m);
// The monitored host changed: the host-bound lists go and are read again.
[[nodiscard]] Cmd servicesHostChanged(const Context& c, ServicesScreen& s);

}  // namespace trel::tui
