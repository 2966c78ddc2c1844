#include "config/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/text.hpp"
#include "config/datafile.hpp"
#include "config/defaults.hpp"
#include "config/files.hpp"
#include "config/paths.hpp"
#include "config/secrets.hpp"

namespace trel::config {

namespace {

template <typename T>
void sortByName(std::vector<T>& list) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(list.size());
  for (T& v : list) keyed.emplace_back(base::ToLower(v.Name), std::move(v));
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
  if (base::Status st = MakeDirs(dir); !st.ok()) {
    return base::Error::Wrap("create config dir", st.error());
  }
  TREL_ASSIGN_OR_RETURN(Key key, loadOrCreateKey(dir));

  std::unique_ptr<Store> s(new Store());
  std::lock_guard lock(s->mu_);
  s->dir_ = dir;
  s->key_ = key;
  // Under the lock, so that two first starts at once write the fresh file
  // once and the second one reads it.
  TREL_ASSIGN_OR_RETURN(DirLock dir_lock, DirLock::Acquire(dir));
  base::Result<HeldFile> file = ReadHeldFile(s->dataFileLocked(), kMaxDataFileBytes);
  if (!file.ok()) {
    if (!file.error().Is(base::ErrorKind::kNotExist)) return file.error();
    // A fresh directory: the file is written before the defaults are
    // filled in, so it holds an empty "logDir".
    s->data_ = Data{};
    TREL_RETURN_IF_ERROR(s->saveLocked(dir_lock));
    s->applyDefaults(s->data_);
    return s;
  }
  TREL_ASSIGN_OR_RETURN(s->data_, s->loadLocked(*file));
  s->stamp_ = file->stamp;
  s->held_ = std::move(file->fd);
  return s;
}

base::Result<Data> Store::loadLocked(HeldFile& file) const {
  // Read into a document that holds the defaults, so absent keys keep them.
  Data data;
  if (base::Status st = DecodeData(file.bytes, data); !st.ok()) {
    return base::Error::Wrap(fmt::format("parse {}", kDataFileName), st.error());
  }
  applyDefaults(data);
  for (Device& d : data.Devices) {
    TREL_ASSIGN_OR_RETURN(d.Secret, open(d.Secret));
  }
  if (!data.Settings.SudoSecret.empty()) {
    TREL_ASSIGN_OR_RETURN(data.Settings.SudoSecret, open(data.Settings.SudoSecret));
  }
  return data;
}

base::Status Store::refreshLocked() const {
  const std::string path = dataFileLocked();
  base::Result<FileStamp> now = StatFile(path);
  if (!now.ok()) return now.error().Is(base::ErrorKind::kNotExist) ? base::Status() : now.error();
  if (*now == stamp_ && held_.valid()) return {};
  base::Result<HeldFile> file = ReadHeldFile(path, kMaxDataFileBytes);
  if (!file.ok()) return file.error().Is(base::ErrorKind::kNotExist) ? base::Status() : file.error();
  TREL_ASSIGN_OR_RETURN(data_, loadLocked(*file));
  changedLocked();
  stamp_ = file->stamp;
  held_ = std::move(file->fd);
  return {};
}

base::Status Store::change(const std::function<bool(Data&)>& edit) {
  std::lock_guard lock(mu_);
  TREL_ASSIGN_OR_RETURN(DirLock dir_lock, DirLock::Acquire(dir_));
  TREL_RETURN_IF_ERROR(refreshLocked());
  const bool changed = edit(data_);
  // Also when the save fails: the change stays in memory.
  changedLocked();
  if (!changed) return {};
  return saveLocked(dir_lock);
}

std::string Store::Dir() const {
  std::lock_guard lock(mu_);
  return dir_;
}

std::string Store::DataFile() const {
  std::lock_guard lock(mu_);
  return dataFileLocked();
}

std::string Store::dataFileLocked() const { return JoinPath(dir_, kDataFileName); }

// The accessors show the last good state when the file cannot be re-read
// (a hand edit in progress, say); the next change reports why.
Settings Store::GetSettings() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return data_.Settings;
}

base::Status Store::SetSettings(const std::function<void(Settings&)>& edit) {
  return change([&](Data& d) {
    edit(d.Settings);
    applyDefaults(d);
    return true;
  });
}

void Store::Read(const std::function<void(const Data&)>& read) const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  read(data_);
}

std::vector<Device> Store::Devices() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return data_.Devices;
}

std::optional<Device> Store::FindDevice(const std::string& name) const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return findByName(data_.Devices, name);
}

base::Status Store::UpsertDevice(const Device& dev) {
  return change([&](Data& d) {
    upsertByName(d.Devices, dev);
    return true;
  });
}

base::Status Store::DeleteDevice(const std::string& name) {
  return change([&](Data& d) {
    deleteByName(d.Devices, name);
    return true;
  });
}

std::vector<Template> Store::Templates() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return data_.Templates;
}

std::optional<Template> Store::FindTemplate(const std::string& name) const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return findByName(data_.Templates, name);
}

base::Status Store::UpsertTemplate(const Template& t) {
  return change([&](Data& d) {
    upsertByName(d.Templates, t);
    d.TemplatesSet = true;
    return true;
  });
}

base::Status Store::DeleteTemplate(const std::string& name) {
  return change([&](Data& d) {
    deleteByName(d.Templates, name);
    return true;
  });
}

std::vector<HistoryEntry> Store::History() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  return data_.History;
}

void Store::changedLocked() const {
  history_snap_.reset();
  data_snap_.reset();
  generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const Data> Store::Snapshot() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  if (!data_snap_) data_snap_ = std::make_shared<const Data>(data_);
  return data_snap_;
}

std::shared_ptr<const std::vector<HistoryEntry>> Store::HistorySnapshot() const {
  std::lock_guard lock(mu_);
  (void)refreshLocked();
  if (!history_snap_) history_snap_ = std::make_shared<const std::vector<HistoryEntry>>(data_.History);
  return history_snap_;
}

base::Status Store::AddHistory(HistoryEntry e) {
  if (e.Output.size() > kMaxHistoryOutput) {
    e.Output.resize(kMaxHistoryOutput);
    e.Output += kHistoryTruncatedNote;
  }
  return change([&](Data& d) {
    auto& h = d.History;
    h.insert(h.begin(), std::move(e));
    const int max = d.Settings.MaxHistory;
    if (max > 0 && h.size() > static_cast<size_t>(max)) h.resize(static_cast<size_t>(max));
    d.HistorySet = true;
    return true;
  });
}

base::Status Store::DeleteHistory(int index) {
  return change([&](Data& d) {
    auto& h = d.History;
    if (index < 0 || static_cast<size_t>(index) >= h.size()) return false;
    h.erase(h.begin() + index);
    return true;
  });
}

base::Result<bool> Store::DeleteHistoryMatching(const HistoryEntry& e) {
  bool found = false;
  // The instant, not the zone: a time read back from the file may carry
  // its offset in another form than the one it was made with.
  TREL_RETURN_IF_ERROR(change([&](Data& d) {
    auto& h = d.History;
    auto it = std::find_if(h.begin(), h.end(), [&](const HistoryEntry& x) {
      return x.Time.unix_nanos == e.Time.unix_nanos && x.Device == e.Device &&
             x.Command == e.Command && x.Source == e.Source;
    });
    if (it == h.end()) return false;
    h.erase(it);
    found = true;
    return true;
  }));
  return found;
}

base::Status Store::ClearHistory() {
  return change([](Data& d) {
    d.History.clear();
    d.HistorySet = false;
    return true;
  });
}

base::Status Store::Save() {
  return change([](Data&) { return true; });
}

void Store::applyDefaults(Data& data) const {
  const Settings def = DefaultSettings();
  Settings& s = data.Settings;
  for (std::string Settings::*text : {&Settings::Theme, &Settings::Icons, &Settings::Color, &Settings::Monitor}) {
    if ((s.*text).empty()) s.*text = def.*text;
  }
  for (int Settings::*num : {&Settings::BufferLines, &Settings::TimeoutSec, &Settings::Concurrency,
                             &Settings::MaxHistory, &Settings::RefreshSec}) {
    if (s.*num < 1) s.*num = def.*num;
  }
  if (s.LogDir.empty()) s.LogDir = JoinPath(dir_, kLogDirName);
  if (data.DocVersion == 0) data.DocVersion = kDocVersion;
}

base::Status Store::saveLocked(const DirLock& lock) {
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
  TREL_RETURN_IF_ERROR(ReplaceFile(lock, dir_, std::string(kDataFileName), bytes));
  // What we wrote is what the file holds until somebody else saves: keep
  // it open and remember its stamp, or re-read next time if that fails.
  base::UniqueFd fd(::openat(lock.fd(), std::string(kDataFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  base::Result<FileStamp> written = fd.valid() ? StatFd(fd.get()) : base::Result<FileStamp>(base::Error("open"));
  stamp_ = written.ok() ? *written : FileStamp{};
  held_ = written.ok() ? std::move(fd) : base::UniqueFd();
  return {};
}

base::Result<std::string> Store::seal(const std::string& secret) const {
  return sealSecret(key_, secret);
}

base::Result<std::string> Store::open(const std::string& stored) const {
  return openSecret(key_, stored);
}

}  // namespace trel::config
