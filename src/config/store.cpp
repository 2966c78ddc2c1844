#include "config/store.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>

#include "base/text.hpp"
#include "config/datafile.hpp"
#include "config/files.hpp"
#include "config/paths.hpp"
#include "config/secrets.hpp"

namespace trel::config {

namespace {

constexpr const char* kDataFile = "data.json";
constexpr size_t kMaxHistoryOutput = 8192;
constexpr std::string_view kTruncatedNote = "\n… output truncated for the history log";

// mkdir -p with the given mode; an existing directory is left as it is.
base::Status makeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno("mkdir " + path, ENOTDIR);
  }
  // The parent first, without trailing slashes.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    TREL_RETURN_IF_ERROR(makeDirs(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Made meanwhile by someone else, or "." and "..": fine if a directory.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno("mkdir " + path, err);
  }
  return {};
}

// The sort key of names: lower-cased rune by rune, invalid bytes as U+FFFD.
std::string lowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b));
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(s.substr(i));
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    i += static_cast<size_t>(d.size);
  }
  return out;
}

template <typename T>
void sortByName(std::vector<T>& list) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(list.size());
  for (T& v : list) keyed.emplace_back(lowerName(v.Name), std::move(v));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  list.clear();
  for (auto& [k, v] : keyed) list.push_back(std::move(v));
}

// Overwrites the first entry of the same name ignoring case in place, or
// appends and re-sorts.
template <typename T>
void upsertByName(std::vector<T>& list, const T& v) {
  for (T& old : list) {
    if (base::EqualFold(old.Name, v.Name)) {
      old = v;
      return;
    }
  }
  list.push_back(v);
  sortByName(list);
}

template <typename T>
void deleteByName(std::vector<T>& list, const std::string& name) {
  std::erase_if(list, [&](const T& v) { return base::EqualFold(v.Name, name); });
}

template <typename T>
std::optional<T> findByName(const std::vector<T>& list, const std::string& name) {
  for (const T& v : list) {
    if (base::EqualFold(v.Name, name)) return v;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir_arg) {
  const std::string dir = dir_arg.empty() ? DefaultDir() : dir_arg;
  if (base::Status st = makeDirs(dir, 0700); !st.ok()) {
    return base::Error::Wrap("create config dir", st.error());
  }
  TREL_ASSIGN_OR_RETURN(Key key, loadOrCreateKey(dir));

  std::unique_ptr<Store> s(new Store());
  std::lock_guard lock(s->mu_);
  s->dir_ = dir;
  s->key_ = key;
  s->data_ = Data{};
  s->data_.DocVersion = 2;
  s->data_.Settings = DefaultSettings();

  base::Result<std::string> bytes = ReadWholeFile(s->dataFileLocked());
  if (!bytes.ok()) {
    if (!bytes.error().Is(base::ErrorKind::kNotExist)) return bytes.error();
    // A fresh directory: the file is written before the defaults are
    // filled in, so it holds an empty "logDir".
    TREL_RETURN_IF_ERROR(s->saveLocked());
  } else if (base::Status st = DecodeData(*bytes, s->data_); !st.ok()) {
    return base::Error::Wrap(fmt::format("parse {}", kDataFile), st.error());
  }
  s->applyDefaultsLocked();

  for (Device& d : s->data_.Devices) {
    TREL_ASSIGN_OR_RETURN(d.Secret, s->open(d.Secret));
  }
  if (!s->data_.Settings.SudoSecret.empty()) {
    TREL_ASSIGN_OR_RETURN(s->data_.Settings.SudoSecret, s->open(s->data_.Settings.SudoSecret));
  }
  return s;
}

std::string Store::Dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

std::string Store::DataFile() const {
  std::lock_guard lock(mu_);
  return dataFileLocked();
}

std::string Store::dataFileLocked() const { return JoinPath(dir_, kDataFile); }

Settings Store::GetSettings() const {
  std::lock_guard lock(mu_);
  return data_.Settings;
}

base::Status Store::SetSettings(const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mu_);
  edit(data_.Settings);
  applyDefaultsLocked();
  return saveLocked();
}

std::vector<Device> Store::Devices() const {
  std::lock_guard lock(mu_);
  return data_.Devices;
}

std::optional<Device> Store::FindDevice(const std::string& name) const {
  std::lock_guard lock(mu_);
  return findByName(data_.Devices, name);
}

base::Status Store::UpsertDevice(const Device& d) {
  std::lock_guard lock(mu_);
  upsertByName(data_.Devices, d);
  return saveLocked();
}

base::Status Store::DeleteDevice(const std::string& name) {
  std::lock_guard lock(mu_);
  deleteByName(data_.Devices, name);
  return saveLocked();
}

std::vector<Template> Store::Templates() const {
  std::lock_guard lock(mu_);
  return data_.Templates;
}

std::optional<Template> Store::FindTemplate(const std::string& name) const {
  std::lock_guard lock(mu_);
  return findByName(data_.Templates, name);
}

base::Status Store::UpsertTemplate(const Template& t) {
  std::lock_guard lock(mu_);
  upsertByName(data_.Templates, t);
  data_.TemplatesSet = true;
  return saveLocked();
}

base::Status Store::DeleteTemplate(const std::string& name) {
  std::lock_guard lock(mu_);
  deleteByName(data_.Templates, name);
  return saveLocked();
}

std::vector<HistoryEntry> Store::History() const {
  std::lock_guard lock(mu_);
  return data_.History;
}

base::Status Store::AddHistory(HistoryEntry e) {
  if (e.Output.size() > kMaxHistoryOutput) {
    e.Output.resize(kMaxHistoryOutput);
    e.Output += kTruncatedNote;
  }
  std::lock_guard lock(mu_);
  auto& h = data_.History;
  h.insert(h.begin(), std::move(e));
  const int max = data_.Settings.MaxHistory;
  if (max > 0 && h.size() > static_cast<size_t>(max)) h.resize(static_cast<size_t>(max));
  data_.HistorySet = true;
  return saveLocked();
}

base::Status Store::DeleteHistory(int index) {
  std::lock_guard lock(mu_);
  auto& h = data_.History;
  if (index < 0 || static_cast<size_t>(index) >= h.size()) return {};
  h.erase(h.begin() + index);
  return saveLocked();
}

base::Status Store::ClearHistory() {
  std::lock_guard lock(mu_);
  data_.History.clear();
  data_.HistorySet = false;
  return saveLocked();
}

base::Status Store::Save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

void Store::applyDefaultsLocked() {
  const Settings def = DefaultSettings();
  Settings& s = data_.Settings;
  if (s.Theme.empty()) s.Theme = def.Theme;
  if (s.Icons.empty()) s.Icons = def.Icons;
  if (s.Color.empty()) s.Color = def.Color;
  if (s.Monitor.empty()) s.Monitor = def.Monitor;
  if (s.BufferLines < 1) s.BufferLines = def.BufferLines;
  if (s.TimeoutSec < 1) s.TimeoutSec = def.TimeoutSec;
  if (s.Concurrency < 1) s.Concurrency = def.Concurrency;
  if (s.MaxHistory < 1) s.MaxHistory = def.MaxHistory;
  if (s.RefreshSec < 1) s.RefreshSec = def.RefreshSec;
  if (s.LogDir.empty()) s.LogDir = JoinPath(dir_, "logs");
  if (data_.DocVersion == 0) data_.DocVersion = 2;
}

base::Status Store::saveLocked() {
  // Sealed copies of the secrets; templates and history are written from
  // the live document.
  std::vector<Device> devices = data_.Devices;
  for (Device& d : devices) {
    TREL_ASSIGN_OR_RETURN(d.Secret, seal(d.Secret));
  }
  Settings settings = data_.Settings;
  if (!settings.SudoSecret.empty()) {
    TREL_ASSIGN_OR_RETURN(settings.SudoSecret, seal(settings.SudoSecret));
  }
  const std::string bytes = EncodeData(data_, settings, devices);
  // The directory lock keeps a second process (a cron job next to the
  // interface) from writing the temporary file at the same time.
  TREL_ASSIGN_OR_RETURN(DirLock dir_lock, DirLock::Acquire(dir_));
  return ReplaceFile(dir_lock, dir_, kDataFile, bytes);
}

base::Result<std::string> Store::seal(const std::string& secret) const {
  return sealSecret(key_, secret);
}

base::Result<std::string> Store::open(const std::string& stored) const {
  return openSecret(key_, stored);
}

}  // namespace trel::config
