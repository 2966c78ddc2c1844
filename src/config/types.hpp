// The records of the data file: settings, devices, templates and history.
#pragma once

#include <array>
#include <cstdint>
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

struct Data {
  int DocVersion = kDocVersion;
  config::Settings Settings;
  std::vector<Device> Devices;
  std::vector<Template> Templates;
  bool TemplatesSet = false;  // false: written as null
  std::vector<HistoryEntry> History;
  bool HistorySet = false;  // false: written as null
};

}  // namespace trel::config
