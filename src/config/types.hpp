// The records of the data file: settings, devices, templates and history.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "config/defaults.hpp"

namespace trel::config {

struct Settings {
  std::string Theme{kDefaultTheme};
  bool Timestamps = false;
  int BufferLines = kDefaultBufferLines;
  int TimeoutSec = kDefaultTimeoutSec;
  int Concurrency = kDefaultConcurrency;
  std::string LogDir;  // filled on load with the store directory joined with "logs"
  int MaxHistory = kDefaultMaxHistory;
  std::string Icons{kDefaultIcons};
  std::string Color{kDefaultColor};
  int RefreshSec = kDefaultRefreshSec;
  std::string Monitor{kDefaultMonitor};
  bool MetricsLog = false;
  std::string SudoSecret;  // plain in memory, sealed in the file
  bool DisableHistory = false;

  bool RecordHistory() const { return !DisableHistory; }
  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings DefaultSettings();

struct Device {
  std::string Name;
  std::string Host;
  int Port = 0;  // 0: the protocol's default port
  std::string Protocol;  // "ssh" (also empty), "telnet", "rlogin", "raw"
  std::string Type;      // "network", "server", "pi"
  std::string User;
  std::string Secret;  // password, or the key file's pass phrase when KeyPath is set
  std::string KeyPath;
  std::string Category;
  std::string Prompt;  // regular expression of the device's prompt
  std::string Notes;

  // "host:port" with port 0 replaced by DefaultPort(Protocol).
  std::string Addr() const;
  friend bool operator==(const Device&, const Device&) = default;
};

// 23 for "telnet" and "raw", 513 for "rlogin", 22 otherwise (exact words).
int DefaultPort(const std::string& protocol);

// The words a device's protocol and type may hold, in the order help texts
// list them. An empty protocol means "ssh"; the stored words are exactly
// these (the command line and the form take any letter case for them).
inline constexpr std::array<std::string_view, 4> kProtocols = {"ssh", "telnet", "rlogin", "raw"};
inline constexpr std::array<std::string_view, 3> kDeviceTypes = {"network", "server", "pi"};

// True for the SSH protocol: "ssh", or empty, which means SSH too. The one
// test of "is this device SSH?".
[[nodiscard]] bool IsSSH(std::string_view protocol);

// "—" for an empty secret, else eight "•".
std::string Masked(const std::string& secret);

struct Template {
  std::string Name;
  std::string Category;
  std::vector<std::string> Commands;
  bool CommandsSet = true;  // false: written as null (a hand-edited file may hold null)
  friend bool operator==(const Template&, const Template&) = default;
};

struct HistoryEntry {
  base::Time Time;
  // The time as the file held it, when writing Time would not give those
  // bytes back (a year beyond the clock's span, another spelling): written
  // back as it was. Empty for every time the program made.
  std::string TimeText;
  std::string Device;
  std::string Host;
  std::string Command;
  std::string Source;  // "exec", "template:NAME", "batch", "manual", "power"
  std::string Status;  // "ok", "error", "timeout"
  int64_t DurationMS = 0;
  int ExitCode = 0;
  std::string Output;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// A document's history: one list shared by every document made from it
// until one of them changes it, which then takes a copy of its own, so a
// device, setting or template change copies no entry. It reads as the
// vector it holds, and passes for one (its address too), so a reader
// keeps a pointer to the vector beside the document that owns it.
class HistoryList {
 public:
  using List = std::vector<HistoryEntry>;
  using value_type = HistoryEntry;
  using const_iterator = List::const_iterator;
  using iterator = List::const_iterator;

  HistoryList() = default;
  HistoryList(List entries)  // NOLINT: a vector is a history
      : list_(entries.empty() ? nullptr : std::make_shared<List>(std::move(entries))) {}

  const List& get() const { return list_ ? *list_ : none(); }
  operator const List&() const { return get(); }  // NOLINT: read as the vector everywhere
  const List* operator&() const { return &get(); }  // NOLINT: see above

  size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const HistoryEntry& operator[](size_t i) const { return get()[i]; }
  const HistoryEntry& front() const { return get().front(); }
  const HistoryEntry& back() const { return get().back(); }
  const HistoryEntry* data() const { return get().data(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }

  // The list to change in place: this document's own, copied first when
  // another document or reader shares it.
  List& Edit();
  void push_back(HistoryEntry e) { Edit().push_back(std::move(e)); }
  void clear() { list_.reset(); }

  friend bool operator==(const HistoryList& a, const HistoryList& b) {
    return a.list_ == b.list_ || a.get() == b.get();
  }
  friend bool operator==(const HistoryList& a, const List& b) { return a.get() == b; }

 private:
  static const List& none();
  std::shared_ptr<List> list_;  // null: empty
};

struct Data {
  int DocVersion = kDocVersion;
  config::Settings Settings;
  std::vector<Device> Devices;
  std::vector<Template> Templates;
  bool TemplatesSet = false;  // false: written as null
  HistoryList History;
  bool HistorySet = false;  // false: written as null
};

}  // namespace trel::config
