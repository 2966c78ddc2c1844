// The records of the data file: settings, devices, templates and history.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "config/defaults.hpp"
#include "config/files.hpp"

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

  // "host:port" with port 0 replaced by the protocol's default port (22
  // for a word that names no protocol).
  std::string Addr() const;
  friend bool operator==(const Device&, const Device&) = default;
};

// The words a device's protocol and type may hold, in the order help texts
// list them. An empty protocol means "ssh"; the stored words are exactly
// these (the command line and the form take any letter case for them).
inline constexpr std::array<std::string_view, 4> kProtocols = {"ssh", "telnet", "rlogin", "raw"};
inline constexpr std::array<std::string_view, 3> kDeviceTypes = {"network", "server", "pi"};

// The protocols a device is reached over, in kProtocols' order.
enum class Proto { SSH, Telnet, Rlogin, Raw };

// The protocol a device's stored word names: empty is SSH, the others are
// kProtocols' words exactly. Any other word fails with "unsupported
// protocol %q".
[[nodiscard]] base::Result<Proto> ParseProto(std::string_view word);

// 23 for Telnet and Raw, 513 for Rlogin, 22 for SSH.
[[nodiscard]] int DefaultPort(Proto proto);

// True for the SSH protocol: "ssh", or empty, which means SSH too. The one
// test of "is this device SSH?".
[[nodiscard]] bool IsSSH(std::string_view protocol);

// True for a network device (switch, router): driven through its prompt on
// a shell, with no system of its own to read. Any other type, empty too, is
// a host. The one test of "is this a network device?".
[[nodiscard]] bool IsNetworkDevice(const Device& device);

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
// device, setting or template change copies no entry. An entry read from
// the file keeps the file's text of it while it stays as it was: a save
// copies those bytes (from the file itself, held open, when the text was
// read from one: they are never held in memory whole), and its fields are
// decoded only when the list is first read (a command that only adds an
// entry never reads it). It reads as the vector it holds, and passes for
// one (its address too), so a reader keeps a pointer to the vector beside
// the document that owns it.
class HistoryList {
 public:
  using List = std::vector<HistoryEntry>;
  using value_type = HistoryEntry;
  using const_iterator = List::const_iterator;
  using iterator = List::const_iterator;

  HistoryList() = default;
  HistoryList(List entries);  // NOLINT: a vector is a history
  // Where an entry's text lies in its source; size 0: none.
  struct Span {
    uint64_t at = 0;
    uint64_t size = 0;
  };
  // Entries as read from the file: texts holds, for each one, where in
  // `source` the text lies that it is decoded from when it is first read
  // (that entry is left empty until then), or nothing for one read
  // already.
  HistoryList(List entries, std::vector<Span> texts, std::shared_ptr<const TextSource> source);

  // The entries, each decoded: the first read of the list decodes them.
  const List& get() const;
  operator const List&() const { return get(); }  // NOLINT: read as the vector everywhere
  const List* operator&() const { return &get(); }  // NOLINT: see above

  size_t size() const;
  bool empty() const { return size() == 0; }
  const HistoryEntry& operator[](size_t i) const { return get()[i]; }
  const HistoryEntry& front() const { return get().front(); }
  const HistoryEntry& back() const { return get().back(); }
  const HistoryEntry* data() const { return get().data(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }

  // For the writer, without decoding: the file's text of entry i while it
  // is unchanged (where it lies), else an empty piece, and then the entry
  // itself.
  Piece SavedPiece(size_t i) const;
  const HistoryEntry& Held(size_t i) const;
  // The same text's bytes.
  std::string SavedText(size_t i) const;
  // False when a file the texts are copied from was written to since it
  // was read: its texts are no longer what was checked.
  bool TextsUnchanged() const;

  // The list to change in place: this document's own, copied first when
  // another document or reader shares it, every entry decoded and no
  // longer saved from its text.
  List& Edit();
  // Changes that keep the text of every entry they leave alone: an entry
  // put first or last, the first n kept, the entries from `from` on moved
  // into a list of their own, such a list put back at the end, entry i
  // taken away.
  void PushFront(HistoryEntry e);
  void push_back(HistoryEntry e);
  void Truncate(size_t n);
  HistoryList SplitOff(size_t from);
  void Append(HistoryList tail);
  void Erase(size_t i);
  void clear() { rep_.reset(); }

  friend bool operator==(const HistoryList& a, const HistoryList& b) {
    return a.rep_ == b.rep_ || a.get() == b.get();
  }
  friend bool operator==(const HistoryList& a, const List& b) { return a.get() == b; }

 private:
  struct Rep;
  static const List& none();
  // This document's own list to change, copied (its first `upto` entries)
  // when shared.
  Rep& own(size_t upto = SIZE_MAX);
  std::shared_ptr<Rep> rep_;  // null: empty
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
