#include "config/datafile.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>

#include "base/json.hpp"
#include "base/json_reader.hpp"

namespace trel::config {

namespace {

using base::JsonStream;
using base::JsonValue;
using base::JsonWriter;
using base::Status;

// ---- writing ----

void writeOmitEmpty(JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Member(key, v);
}

void writeSettings(JsonWriter& w, const Settings& s) {
  w.BeginObject();
  w.Member("theme", s.Theme);
  w.Member("timestamps", s.Timestamps);
  w.Member("bufferLines", s.BufferLines);
  w.Member("timeoutSec", s.TimeoutSec);
  w.Member("concurrency", s.Concurrency);
  w.Member("logDir", s.LogDir);
  w.Member("maxHistory", s.MaxHistory);
  writeOmitEmpty(w, "icons", s.Icons);
  writeOmitEmpty(w, "color", s.Color);
  if (s.RefreshSec != 0) w.Member("refreshSec", s.RefreshSec);
  writeOmitEmpty(w, "monitor", s.Monitor);
  if (s.MetricsLog) w.Member("metricsLog", true);
  writeOmitEmpty(w, "sudoSecret", s.SudoSecret);
  if (s.DisableHistory) w.Member("disableHistory", true);
  w.EndObject();
}

void writeDevice(JsonWriter& w, const Device& d) {
  w.BeginObject();
  w.Member("name", d.Name);
  w.Member("host", d.Host);
  w.Member("port", d.Port);
  w.Member("protocol", d.Protocol);
  w.Member("type", d.Type);
  writeOmitEmpty(w, "user", d.User);
  writeOmitEmpty(w, "secret", d.Secret);
  writeOmitEmpty(w, "keyPath", d.KeyPath);
  writeOmitEmpty(w, "category", d.Category);
  writeOmitEmpty(w, "prompt", d.Prompt);
  writeOmitEmpty(w, "notes", d.Notes);
  w.EndObject();
}

void writeTemplate(JsonWriter& w, const Template& t) {
  w.BeginObject();
  w.Member("name", t.Name);
  writeOmitEmpty(w, "category", t.Category);
  w.Key("commands");
  w.StringList(t.Commands, t.CommandsSet);
  w.EndObject();
}

void writeHistoryEntry(JsonWriter& w, const HistoryEntry& e) {
  w.BeginObject();
  if (e.TimeText.empty()) {
    w.Member("time", base::FormatRFC3339(e.Time));
  } else {
    w.Member("time", e.TimeText);
  }
  w.Member("device", e.Device);
  w.Member("host", e.Host);
  w.Member("command", e.Command);
  w.Member("source", e.Source);
  w.Member("status", e.Status);
  w.Member("durationMs", e.DurationMS);
  if (e.ExitCode != 0) w.Member("exitCode", e.ExitCode);
  writeOmitEmpty(w, "output", e.Output);
  w.EndObject();
}

// ---- reading ----

// The path of a value in error texts: "settings.theme", "devices[2].port".
std::string child(std::string_view parent, std::string_view key) {
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}
std::string item(std::string_view parent, size_t i) { return fmt::format("{}[{}]", parent, i); }

// Scalars: null leaves the field as it is.
Status readString(const JsonValue& v, const std::string& path, std::string& out) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(out, v.GetString(path));
  return {};
}

Status readBool(const JsonValue& v, const std::string& path, bool& out) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(out, v.GetBool(path));
  return {};
}

Status readInt(const JsonValue& v, const std::string& path, int& out) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(int64_t n, v.GetInt(path, 32));
  out = static_cast<int>(n);
  return {};
}

Status readInt64(const JsonValue& v, const std::string& path, int64_t& out) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(out, v.GetInt(path, 64));
  return {};
}

// Any time the form allows is read; one whose bytes the writer would not
// give back keeps its text, so that a save leaves it as it was.
Status setTime(std::string text, const std::string& path, HistoryEntry& e) {
  bool exact = true;
  base::Result<base::Time> t = base::ParseRFC3339Clamped(text, exact);
  if (!t.ok()) return base::Error::Wrap(path, t.error());
  e.Time = *t;
  if (!exact || base::FormatRFC3339(*t) != text) {
    e.TimeText = std::move(text);
  } else {
    e.TimeText.clear();
  }
  return {};
}

Status readTime(const JsonValue& v, const std::string& path, HistoryEntry& e) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(std::string text, v.GetString(path));
  return setTime(std::move(text), path, e);
}

// The history entry at the start of `t` when it is byte for byte what
// writeHistoryEntry writes at its place in the file (keys in their order
// and indentation, the empty ones left out, strings escaped as the writer
// escapes them, a time the reader takes): its length, else 0. With `out`,
// the entry is read into it as well. `t` is valid UTF-8.
size_t readWrittenEntry(std::string_view t, HistoryEntry* out) {
  HistoryEntry scratch;
  HistoryEntry& e = out != nullptr ? *out : scratch;
  size_t i = 0;
  auto take = [&](std::string_view lit) {
    if (t.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  };
  auto key = [&](std::string_view k) { return take(",\n      \"") && take(k) && take("\": "); };
  auto text = [&](std::string& to) {
    const size_t n = base::ReadWrittenJsonString(t.substr(i), out != nullptr ? &to : nullptr);
    i += n;
    return n > 0;
  };
  // A number as the writer writes it: no leading zero, no "-0", in range.
  auto number = [&](int bits, int64_t& to) {
    const char* at = t.data() + i;
    const auto [end, ec] = std::from_chars(at, t.data() + t.size(), to);
    if (ec != std::errc() || end == at) return false;
    const std::string_view digits(at[0] == '-' ? at + 1 : at, end);
    if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || at[0] == '-'))) return false;
    const int64_t hi = bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
    if (to > hi || to < -hi - 1) return false;
    i += static_cast<size_t>(end - at);
    return true;
  };
  if (!take("{\n      \"time\": ")) return 0;
  const size_t timeLen = base::ReadWrittenJsonString(t.substr(i));
  const std::string_view time = timeLen > 0 ? t.substr(i + 1, timeLen - 2) : std::string_view();
  // A time with an escape is left to the readers that name its error.
  if (timeLen == 0 || time.find('\\') != std::string_view::npos) return 0;
  i += timeLen;
  if (out != nullptr) {
    if (!setTime(std::string(time), {}, e).ok()) return 0;
  } else {
    bool exact = true;
    if (!base::ParseRFC3339Clamped(time, exact).ok()) return 0;
  }
  if (!(key("device") && text(e.Device) && key("host") && text(e.Host) && key("command") && text(e.Command) &&
        key("source") && text(e.Source) && key("status") && text(e.Status) && key("durationMs") &&
        number(64, e.DurationMS))) {
    return 0;
  }
  if (t.substr(i).starts_with(",\n      \"exitCode\"")) {
    int64_t code = 0;
    if (!key("exitCode") || !number(32, code) || code == 0) return 0;
    e.ExitCode = static_cast<int>(code);
  }
  if (t.substr(i).starts_with(",\n      \"output\"")) {
    if (!key("output")) return 0;
    const size_t at = i;
    // An empty one is left out.
    if (!text(e.Output) || i - at == 2) return 0;
  }
  if (!take("\n    }")) return 0;
  return i;
}

// The same readers over a JsonStream, for a file as this program writes
// it: false hands the whole text to the readers above.
bool streamString(JsonStream& s, std::string& out) { return s.IsNull() || s.String(out); }
bool streamBool(JsonStream& s, bool& out) { return s.IsNull() || s.Bool(out); }
bool streamInt64(JsonStream& s, int64_t& out, int bits = 64) { return s.IsNull() || s.Int(out, bits); }
bool streamInt(JsonStream& s, int& out) {
  int64_t n = out;
  if (!streamInt64(s, n, 32)) return false;
  out = static_cast<int>(n);
  return true;
}
bool streamTime(JsonStream& s, HistoryEntry& e) {
  if (s.IsNull()) return true;
  std::string text;
  return s.String(text) && setTime(std::move(text), {}, e).ok();
}

// One entry of a record's key table: the key and how its value is read,
// from a parsed document and from a stream.
template <typename T>
struct FieldReader {
  std::string_view key;
  Status (*read)(const JsonValue&, const std::string&, T&);
  bool (*stream)(JsonStream&, T&);
};

// Reads an object's members into `out` through the table. Null leaves the
// record as it is.
template <typename T, size_t N>
Status readRecord(const JsonValue& v, const std::string& path, T& out,
                  const FieldReader<T> (&fields)[N]) {
  if (v.IsNull()) return {};
  TREL_ASSIGN_OR_RETURN(auto members, v.Members(path.empty() ? "the document" : path));
  for (const auto& [key, value] : members) {
    // Exact matches first, then ignoring case.
    const FieldReader<T>* hit = nullptr;
    for (const auto& f : fields) {
      if (f.key == key) {
        hit = &f;
        break;
      }
    }
    if (hit == nullptr) {
      for (const auto& f : fields) {
        if (base::JsonKeyMatches(key, f.key)) {
          hit = &f;
          break;
        }
      }
    }
    if (hit != nullptr) TREL_RETURN_IF_ERROR(hit->read(value, child(path, hit->key), out));
  }
  return {};
}

// The stream takes only exact keys it knows: any other is left to
// readRecord, which also checks the value it ignores.
template <typename T, size_t N>
bool streamRecord(JsonStream& s, T& out, const FieldReader<T> (&fields)[N]) {
  if (s.IsNull()) return true;
  return s.Object([&](std::string_view key) {
    for (const auto& f : fields) {
      if (f.key == key) return f.stream(s, out);
    }
    return false;
  });
}

template <typename T, typename StreamItem>
bool streamList(JsonStream& s, std::vector<T>& out, bool& set, const T& fresh, StreamItem stream_item) {
  if (s.IsNull()) {
    out.clear();
    set = false;
    return true;
  }
  std::vector<T> list;
  const bool ok = s.Array([&] {
    list.push_back(fresh);
    return stream_item(s, list.back());
  });
  if (!ok) return false;
  out = std::move(list);
  set = true;
  return true;
}

// A list: null unsets it; otherwise it is replaced by the items read, each
// starting from `fresh`.
template <typename T, typename ReadItem>
Status readList(const JsonValue& v, const std::string& path, std::vector<T>& out, bool& set,
                const T& fresh, ReadItem read_item) {
  if (v.IsNull()) {
    out.clear();
    set = false;
    return {};
  }
  TREL_ASSIGN_OR_RETURN(auto items, v.Items(path));
  std::vector<T> list;
  list.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    T value = fresh;
    TREL_RETURN_IF_ERROR(read_item(items[i], item(path, i), value));
    list.push_back(std::move(value));
  }
  out = std::move(list);
  set = true;
  return {};
}

#define TREL_STR_FIELD(T, key, member)                                                        \
  {key, [](const JsonValue& v, const std::string& p, T& o) { return readString(v, p, o.member); }, \
   [](JsonStream& s, T& o) { return streamString(s, o.member); }}
#define TREL_INT_FIELD(T, key, member)                                                     \
  {key, [](const JsonValue& v, const std::string& p, T& o) { return readInt(v, p, o.member); }, \
   [](JsonStream& s, T& o) { return streamInt(s, o.member); }}
#define TREL_BOOL_FIELD(T, key, member)                                                     \
  {key, [](const JsonValue& v, const std::string& p, T& o) { return readBool(v, p, o.member); }, \
   [](JsonStream& s, T& o) { return streamBool(s, o.member); }}

constexpr FieldReader<Settings> kSettingsFields[] = {
    TREL_STR_FIELD(Settings, "theme", Theme),
    TREL_BOOL_FIELD(Settings, "timestamps", Timestamps),
    TREL_INT_FIELD(Settings, "bufferLines", BufferLines),
    TREL_INT_FIELD(Settings, "timeoutSec", TimeoutSec),
    TREL_INT_FIELD(Settings, "concurrency", Concurrency),
    TREL_STR_FIELD(Settings, "logDir", LogDir),
    TREL_INT_FIELD(Settings, "maxHistory", MaxHistory),
    TREL_STR_FIELD(Settings, "icons", Icons),
    TREL_STR_FIELD(Settings, "color", Color),
    TREL_INT_FIELD(Settings, "refreshSec", RefreshSec),
    TREL_STR_FIELD(Settings, "monitor", Monitor),
    TREL_BOOL_FIELD(Settings, "metricsLog", MetricsLog),
    TREL_STR_FIELD(Settings, "sudoSecret", SudoSecret),
    TREL_BOOL_FIELD(Settings, "disableHistory", DisableHistory),
};

constexpr FieldReader<Device> kDeviceFields[] = {
    TREL_STR_FIELD(Device, "name", Name),         TREL_STR_FIELD(Device, "host", Host),
    TREL_INT_FIELD(Device, "port", Port),         TREL_STR_FIELD(Device, "protocol", Protocol),
    TREL_STR_FIELD(Device, "type", Type),         TREL_STR_FIELD(Device, "user", User),
    TREL_STR_FIELD(Device, "secret", Secret),     TREL_STR_FIELD(Device, "keyPath", KeyPath),
    TREL_STR_FIELD(Device, "category", Category), TREL_STR_FIELD(Device, "prompt", Prompt),
    TREL_STR_FIELD(Device, "notes", Notes),
};

Status readCommands(const JsonValue& v, const std::string& p, Template& t) {
  return readList(v, p, t.Commands, t.CommandsSet, std::string(),
                  [](const JsonValue& iv, const std::string& ip, std::string& s) {
                    return readString(iv, ip, s);
                  });
}

bool streamCommands(JsonStream& s, Template& t) {
  return streamList(s, t.Commands, t.CommandsSet, std::string(), streamString);
}

constexpr FieldReader<Template> kTemplateFields[] = {
    TREL_STR_FIELD(Template, "name", Name),
    TREL_STR_FIELD(Template, "category", Category),
    {"commands", readCommands, streamCommands},
};

constexpr FieldReader<HistoryEntry> kHistoryFields[] = {
    {"time", readTime, streamTime},
    TREL_STR_FIELD(HistoryEntry, "device", Device),
    TREL_STR_FIELD(HistoryEntry, "host", Host),
    TREL_STR_FIELD(HistoryEntry, "command", Command),
    TREL_STR_FIELD(HistoryEntry, "source", Source),
    TREL_STR_FIELD(HistoryEntry, "status", Status),
    {"durationMs",
     [](const JsonValue& v, const std::string& p, HistoryEntry& o) { return readInt64(v, p, o.DurationMS); },
     [](JsonStream& s, HistoryEntry& o) { return streamInt64(s, o.DurationMS); }},
    TREL_INT_FIELD(HistoryEntry, "exitCode", ExitCode),
    TREL_STR_FIELD(HistoryEntry, "output", Output),
};

#undef TREL_STR_FIELD
#undef TREL_INT_FIELD
#undef TREL_BOOL_FIELD

// A template read from the file starts with an unset command list, so that
// one without "commands" is written back as it was (null).
Template freshTemplate() {
  Template t;
  t.CommandsSet = false;
  return t;
}

Status readDevices(const JsonValue& v, const std::string& p, Data& d) {
  // The device list is always written as a list, so unset and empty are one.
  bool set = true;
  return readList(v, p, d.Devices, set, Device{},
                  [](const JsonValue& iv, const std::string& ip, Device& dev) {
                    return readRecord(iv, ip, dev, kDeviceFields);
                  });
}

Status readTemplates(const JsonValue& v, const std::string& p, Data& d) {
  return readList(v, p, d.Templates, d.TemplatesSet, freshTemplate(),
                  [](const JsonValue& iv, const std::string& ip, Template& t) {
                    return readRecord(iv, ip, t, kTemplateFields);
                  });
}

Status readHistory(const JsonValue& v, const std::string& p, Data& d) {
  std::vector<HistoryEntry> list;
  TREL_RETURN_IF_ERROR(readList(v, p, list, d.HistorySet, HistoryEntry{},
                                [](const JsonValue& iv, const std::string& ip, HistoryEntry& e) {
                                  return readRecord(iv, ip, e, kHistoryFields);
                                }));
  d.History = std::move(list);
  return {};
}

bool streamDevices(JsonStream& s, Data& d) {
  bool set = true;
  return streamList(s, d.Devices, set, Device{},
                    [](JsonStream& is, Device& dev) { return streamRecord(is, dev, kDeviceFields); });
}

bool streamTemplates(JsonStream& s, Data& d) {
  return streamList(s, d.Templates, d.TemplatesSet, freshTemplate(),
                    [](JsonStream& is, Template& t) { return streamRecord(is, t, kTemplateFields); });
}

// An entry in the writer's own form is checked straight from the text and
// kept as that text (where it lies in `source`, the text streamed); any
// other is read field by field.
bool streamHistory(JsonStream& s, Data& d, const std::shared_ptr<const TextSource>& source) {
  if (s.IsNull()) {
    d.History.clear();
    d.HistorySet = false;
    return true;
  }
  const char* const start = source->Text().view().data();
  std::vector<HistoryEntry> list;
  std::vector<HistoryList::Span> texts;
  const bool ok = s.Array([&] {
    list.emplace_back();
    const std::string_view rest = s.Rest();
    if (const size_t n = readWrittenEntry(rest, nullptr); n > 0) {
      std::string_view text;
      if (!s.SkipObject(text) || text.data() != rest.data() || text.size() != n) return false;
      texts.resize(list.size() - 1);
      texts.push_back({static_cast<uint64_t>(text.data() - start), n});
      return true;
    }
    return streamRecord(s, list.back(), kHistoryFields);
  });
  if (!ok) return false;
  d.History = HistoryList(std::move(list), std::move(texts), source);
  d.HistorySet = true;
  return true;
}

constexpr FieldReader<Data> kDataFields[] = {
    {"docVersion", [](const JsonValue& v, const std::string& p, Data& d) { return readInt(v, p, d.DocVersion); },
     [](JsonStream& s, Data& d) { return streamInt(s, d.DocVersion); }},
    {"settings",
     [](const JsonValue& v, const std::string& p, Data& d) { return readRecord(v, p, d.Settings, kSettingsFields); },
     [](JsonStream& s, Data& d) { return streamRecord(s, d.Settings, kSettingsFields); }},
    {"devices", readDevices, streamDevices},
    {"templates", readTemplates, streamTemplates},
    {"history", readHistory, nullptr},
};

// Whether `next` lies right after `prev` in the same text, parted from it
// by exactly `parting`. A held file's texts are read only from the
// writer's layout, where two entries one after the other are parted by
// the writer's own parting, so there the distance tells; in memory the
// bytes between are looked at.
bool followsIn(const Piece& prev, std::string_view parting, const Piece& next) {
  if (prev.fd >= 0 || next.fd >= 0) {
    return prev.fd == next.fd && parting == ",\n    " && prev.at + prev.size + parting.size() == next.at;
  }
  const char* end = prev.text.data() + prev.text.size();
  return end + parting.size() == next.text.data() && std::string_view(end, parting.size()) == parting;
}

// prev and next as one piece, with what lies between them.
Piece joined(const Piece& prev, const Piece& next) {
  if (prev.fd >= 0) return {.text = {}, .fd = prev.fd, .at = prev.at, .size = next.at + next.size - prev.at};
  return {.text = std::string_view(prev.text.data(),
                                   static_cast<size_t>(next.text.data() + next.text.size() - prev.text.data()))};
}

}  // namespace

std::string EncodeHistory(std::span<const HistoryEntry* const> entries) {
  // Sized once from the outputs, which make most of the text.
  size_t guess = 64;
  for (const HistoryEntry* e : entries) guess += e->Output.size() + e->Command.size() + 256;
  std::string out;
  out.reserve(guess + guess / 8);
  (void)EncodeHistoryTo(entries, [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  return out;
}

Status EncodeHistoryTo(std::span<const HistoryEntry* const> entries,
                       const std::function<Status(std::string_view)>& write) {
  // One piece's room, made once: it stays in the cache, where the whole
  // text of a long history would not.
  std::string room;
  room.reserve(kEncodePiece + (size_t{16} << 10));
  JsonWriter w(/*indent=*/true, std::move(room));
  w.BeginArray();
  for (const HistoryEntry* e : entries) {
    if (w.size() >= kEncodePiece) {
      TREL_RETURN_IF_ERROR(write(w.str()));
      w.ClearText();
    }
    writeHistoryEntry(w, *e);
  }
  w.EndArray();
  return write(w.str());
}

std::string EncodeHistory(const std::vector<HistoryEntry>& entries) {
  std::vector<const HistoryEntry*> rows;
  rows.reserve(entries.size());
  for (const HistoryEntry& e : entries) rows.push_back(&e);
  return EncodeHistory(rows);
}

std::string EncodeData(const Data& data) { return EncodeData(data, data.Settings, data.Devices); }

std::string EncodeData(const Data& data, const Settings& settings,
                       const std::vector<Device>& devices) {
  std::string out;
  (void)EncodeDataInto(out, data, settings, devices, SIZE_MAX);
  return out;
}

base::Result<size_t> EncodeDataInto(std::string& out, const Data& data, const Settings& settings,
                                    const std::vector<Device>& devices, size_t max_bytes) {
  std::string text = std::move(out);
  text.clear();
  base::Result<size_t> kept = EncodeDataTo(
      [&](std::span<const Piece> pieces) -> Status {
        for (const Piece& piece : pieces) TREL_RETURN_IF_ERROR(AppendPiece(piece, text));
        return {};
      },
      data, settings, devices, max_bytes);
  out = std::move(text);
  return kept;
}

base::Result<size_t> EncodeDataTo(const std::function<Status(std::span<const Piece>)>& write, const Data& data,
                                  const Settings& settings, const std::vector<Device>& devices, size_t max_bytes) {
  // One batch's room, made once and handed out whenever a batch is full;
  // it stays in the cache, where a whole document's text would not.
  std::string room;
  room.reserve(kEncodePiece + (size_t{16} << 10));
  JsonWriter w(/*indent=*/true, std::move(room));
  size_t sent = 0;  // bytes handed out before what is held
  // What is held besides w's text after `cut`: w's text before it and
  // the texts of entries kept as read, in order. A piece of w's text is
  // held as its offsets, which stay good when w's room grows.
  struct Held {
    size_t from = 0, to = 0;
    Piece text;  // empty: w's bytes [from, to)
  };
  std::vector<Held> held;
  size_t cut = 0;
  size_t heldTexts = 0;  // bytes of the texts in `held`
  size_t skipped = 0;    // bytes of w's text in no piece
  std::vector<Piece> batch;
  auto holding = [&] { return w.size() - skipped + heldTexts; };
  auto flush = [&]() -> Status {
    if (holding() == 0) return {};
    batch.clear();
    const std::string_view written = w.str();
    for (const Held& h : held) {
      batch.push_back(h.text.length() > 0 ? h.text : Piece{.text = written.substr(h.from, h.to - h.from)});
    }
    batch.push_back({.text = written.substr(cut)});
    sent += holding();
    TREL_RETURN_IF_ERROR(write(batch));
    w.ClearText();
    held.clear();
    cut = 0;
    heldTexts = 0;
    skipped = 0;
    return {};
  };
  w.BeginObject();
  w.Member("docVersion", data.DocVersion);
  w.Key("settings");
  writeSettings(w, settings);
  w.Key("devices");
  w.BeginArray();
  for (const Device& d : devices) {
    if (w.size() >= kEncodePiece) TREL_RETURN_IF_ERROR(flush());
    writeDevice(w, d);
  }
  w.EndArray();
  w.Key("templates");
  if (data.TemplatesSet) {
    w.BeginArray();
    for (const Template& t : data.Templates) {
      if (w.size() >= kEncodePiece) TREL_RETURN_IF_ERROR(flush());
      writeTemplate(w, t);
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("history");
  size_t kept = 0;
  if (data.HistorySet) {
    w.BeginArray();
    // What closes the list and the document after an entry ("\n  ]\n}"),
    // or after none ("]\n}").
    constexpr size_t kClose = 6, kCloseEmpty = 3;
    if (sent + w.size() + kCloseEmpty > max_bytes) return base::Error(std::string(kTooLarge));
    // Newest first: the entries that would not fit are the oldest ones. A
    // batch goes out only between entries, so the one that does not fit is
    // still held and taken back.
    for (size_t i = 0; i < data.History.size(); ++i) {
      if (holding() >= kEncodePiece) TREL_RETURN_IF_ERROR(flush());
      const JsonWriter::Position before = w.Mark();
      const size_t heldBefore = held.size(), cutBefore = cut, textsBefore = heldTexts, skippedBefore = skipped;
      const Held lastBefore = held.empty() ? Held{} : held.back();
      // An entry unchanged since it was read is the text it was read from,
      // held where it lies after what comes before it.
      if (const Piece text = data.History.SavedPiece(i); text.length() > 0) {
        w.Raw({});
        const std::string_view parting = std::string_view(w.str()).substr(cut);
        if (!held.empty() && held.back().text.length() > 0 && followsIn(held.back().text, parting, text)) {
          // Right after the entry before it where both lie, with the same
          // parting between: one piece, copied in one go.
          held.back().text = joined(held.back().text, text);
          skipped += parting.size();
          heldTexts += parting.size();
        } else {
          held.push_back({cut, w.size(), {}});
          held.push_back({0, 0, text});
        }
        cut = w.size();
        heldTexts += text.length();
      } else {
        writeHistoryEntry(w, data.History.Held(i));
      }
      if (sent + holding() + kClose > max_bytes) {
        w.Rewind(before);
        held.resize(heldBefore);
        if (!held.empty()) held.back() = lastBefore;
        cut = cutBefore;
        heldTexts = textsBefore;
        skipped = skippedBefore;
        break;
      }
      ++kept;
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
  if (sent + holding() > max_bytes) return base::Error(std::string(kTooLarge));
  TREL_RETURN_IF_ERROR(flush());
  return kept;
}

namespace {

// A file as this program writes it, read in one pass straight into the
// records; false, leaving `data` as it was, for anything else. History
// entries kept as their text hold on to it.
bool decodeStreamed(const std::shared_ptr<const TextSource>& source, Data& data) {
  JsonStream s;
  Data out = data;
  const FileText& text = source->Text();
  if (!s.Start(text, text.readable())) return false;
  const bool read = s.IsNull() || s.Object([&](std::string_view key) {
    if (key == "history") return streamHistory(s, out, source);
    for (const auto& f : kDataFields) {
      if (f.key == key && f.stream != nullptr) return f.stream(s, out);
    }
    return false;
  });
  if (!read || !s.Finish()) return false;
  data = std::move(out);
  return true;
}

// A text from its start, as much of it as has been read: all of it for a
// text in memory, else a piece at a time into one buffer that is reused,
// so that a large file is looked through without ever being held whole.
class Window {
 public:
  explicit Window(const TextSource& source) : source_(source) {}
  // The text from base() on that is at hand.
  std::string_view view() const {
    const std::string_view all = source_.Fd() < 0 ? source_.Text().view() : std::string_view(buf_);
    return all.substr(std::min(start_, all.size()));
  }
  uint64_t base() const { return base_; }
  // Reads more after what is at hand (at least as much again, so that a
  // long entry is looked at a bounded number of times); false at the end,
  // on a read error or past the file's bound.
  bool more() {
    if (source_.Fd() < 0 || ended_) return false;
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    constexpr size_t kChunk = size_t{256} << 10;
    const size_t want = std::max(kChunk, buf_.size());
    const size_t had = buf_.size();
    buf_.resize(had + want);
    ssize_t n = 0;
    do {
      n = ::pread(source_.Fd(), buf_.data() + had, want, static_cast<off_t>(readTo_));
    } while (n < 0 && errno == EINTR);
    buf_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) {
      ended_ = true;
      failed_ = n < 0;
      return false;
    }
    readTo_ += static_cast<uint64_t>(n);
    if (readTo_ > source_.MaxBytes()) {
      ended_ = failed_ = true;
      return false;
    }
    return true;
  }
  // At least n bytes at hand, reading as needed: false when the text is shorter.
  bool have(size_t n) {
    while (view().size() < n) {
      if (!more()) return false;
    }
    return true;
  }
  bool startsWith(std::string_view lit) { return have(lit.size()) && view().starts_with(lit); }
  // Lets go of the first n bytes at hand.
  void drop(size_t n) {
    start_ += n;
    base_ += n;
  }
  // Read to the end: false when the text could not be read whole.
  bool finish() {
    while (more()) {
    }
    return !failed_;
  }

 private:
  const TextSource& source_;
  std::string buf_;
  size_t start_ = 0;     // of view() in the text or buf_
  uint64_t base_ = 0;    // where view() starts in the text
  uint64_t readTo_ = 0;  // how far the file was read
  bool ended_ = false;
  bool failed_ = false;
};

// A file as this program writes it ends with its history, every entry in
// the writer's own form: those are checked straight from the text, and
// only what comes before them goes through the parser, with null in the
// history's place. That null, last in the text before the closing brace,
// is the root's own "history" exactly when that shorter text is read
// whole. False, leaving `data` as it was, for any other text. The entries
// are kept as where they lie in `source`, which is read through once.
bool decodeWrittenHistory(const std::shared_ptr<const TextSource>& source, Data& data) {
  Window win(*source);
  // Strings hold no line break of their own, so this is where the history
  // starts unless the text is not the writer's.
  constexpr std::string_view kKey = "\n  \"history\": ";
  size_t key = 0;
  for (size_t from = 0;;) {
    const std::string_view t = win.view();
    key = t.find(kKey, from);
    if (key != std::string_view::npos) break;
    from = t.size() >= kKey.size() ? t.size() - kKey.size() + 1 : 0;
    if (!win.more()) return false;
  }
  std::string head(win.view().substr(0, key + kKey.size()));
  head += "null\n}";
  win.drop(key + kKey.size());
  std::vector<HistoryList::Span> texts;
  if (win.startsWith("[]")) {
    win.drop(2);
  } else {
    if (!win.startsWith("[")) return false;
    win.drop(1);
    for (;;) {
      if (!win.startsWith("\n    ")) return false;
      win.drop(5);
      // An entry cut off by the end of what is at hand does not read: it
      // is looked at again once more is.
      size_t n = 0;
      while ((n = readWrittenEntry(win.view(), nullptr)) == 0) {
        if (!win.more()) return false;
      }
      if (!base::JsonTextIsUTF8(win.view().substr(0, n))) return false;
      texts.push_back({win.base(), n});
      win.drop(n);
      if (!win.have(1) || win.view()[0] != ',') break;
      win.drop(1);
    }
    if (!win.startsWith("\n  ]")) return false;
    win.drop(4);
  }
  if (!win.finish() || win.view() != "\n}") return false;
  Data out = data;
  if (!decodeStreamed(TextSource::InMemory(FileText::Copy(head)), out)) return false;
  std::vector<HistoryEntry> list(texts.size());
  out.History = HistoryList(std::move(list), std::move(texts), source);
  out.HistorySet = true;
  data = std::move(out);
  return true;
}

Status decodeParsed(const base::JsonDoc& doc, Data& data) {
  // Decoding into a scratch copy keeps `data` whole when a later value fails.
  Data out = data;
  TREL_RETURN_IF_ERROR(readRecord(doc.root(), "", out, kDataFields));
  data = std::move(out);
  return {};
}

}  // namespace

Status DecodeData(std::string_view bytes, Data& data) { return DecodeData(FileText::Copy(bytes), data); }

Status DecodeData(FileText text, Data& data) {
  std::shared_ptr<const TextSource> owned = TextSource::InMemory(std::move(text));
  if (decodeWrittenHistory(owned, data) || decodeStreamed(owned, data)) return {};
  const FileText& t = owned->Text();
  TREL_ASSIGN_OR_RETURN(base::JsonDoc doc, base::JsonDoc::Parse(t, base::JsonOverflow::kSaturate, t.readable()));
  // The parsed document holds every value itself: the text goes before the
  // records are made, so that the two are never held beside each other.
  owned.reset();
  return decodeParsed(doc, data);
}

bool DecodeWrittenData(const std::shared_ptr<const TextSource>& file, Data& data) {
  return decodeWrittenHistory(file, data);
}

bool DecodeWrittenHistoryEntry(std::string_view text, HistoryEntry& out) {
  out = HistoryEntry{};
  return readWrittenEntry(text, &out) == text.size();
}

}  // namespace trel::config
