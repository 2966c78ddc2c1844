#include "config/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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

namespace {

// The directory as an absolute path, lexically: the current directory in
// front of a relative one.
std::string absolutePath(const std::string& dir) {
  if (!dir.empty() && dir.front() == '/') return dir;
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return dir;
  return JoinPath(cwd.get(), dir);
}

}  // namespace

base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir_arg, StoreOptions options) {
  const std::string dir = dir_arg.empty() ? DefaultDir() : dir_arg;
  if (base::Status st = MakeDirs(dir); !st.ok()) {
    return base::Error::Wrap("create config dir", st.error());
  }
  TREL_RETURN_IF_ERROR(CheckPrivateDir(dir));
  std::unique_ptr<Store> s(new Store());
  s->dir_ = dir;
  s->absDir_ = absolutePath(dir);
  s->options_ = std::move(options);
  TREL_ASSIGN_OR_RETURN(s->key_, loadOrCreateKey(dir, s->lockWait()));

  std::lock_guard writing(s->write_mu_);
  // Saves replace the file in one rename, so it is read whole without the
  // lock; only a fresh directory's file is made under it, so that two first
  // starts at once write it once and the second one reads it.
  base::Result<HeldFile> file = OpenHeldFile(s->DataFile(), s->options_.maxFileBytes);
  std::optional<DirLock> dir_lock;
  if (!file.ok() && file.error().Is(base::ErrorKind::kNotExist)) {
    TREL_ASSIGN_OR_RETURN(dir_lock, DirLock::Acquire(dir, s->lockWait()));
    file = OpenHeldFile(s->DataFile(), s->options_.maxFileBytes);
  }
  if (!file.ok()) {
    if (!dir_lock || !file.error().Is(base::ErrorKind::kNotExist)) return file.error();
    // A fresh directory: the file is written before the defaults are
    // filled in, so it holds an empty "logDir".
    auto fresh = std::make_shared<Data>();
    TREL_RETURN_IF_ERROR(s->save(*dir_lock, *fresh));
    s->applyDefaults(*fresh);
    s->publish(std::move(fresh));
    return s;
  }
  TREL_ASSIGN_OR_RETURN(Data data, s->load(*file));
  s->stamp_ = file->stamp;
  s->held_ = std::move(file->fd);
  s->publish(std::make_shared<Data>(std::move(data)));
  return s;
}

LockWait Store::lockWait() const {
  LockWait w;
  w.limit = options_.lockWait;
  w.stop = stopWaits_.get_token();
  w.now = options_.clock;
  return w;
}

Store::Doc Store::current() const {
  looks_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  return doc_;
}

void Store::publish(Doc doc) {
  std::lock_guard lock(mu_);
  doc_.swap(doc);
  generation_.fetch_add(1, std::memory_order_release);
  // The old document (doc now) is freed, when this was its last holder,
  // after the lock is released.
}

base::Result<Data> Store::load(HeldFile& file) const {
  // Read into a document that holds the defaults, so absent keys keep them.
  Data data;
  // A file as this program writes it is read through once, a piece at a
  // time, and its history stays in the file, which the document holds open
  // (a copy of the descriptor: the store's own goes with the next save).
  // Anything else is read whole and parsed.
  base::UniqueFd copy(::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid() ||
      !DecodeWrittenData(TextSource::Held(std::move(copy), file.stamp, options_.maxFileBytes), data)) {
    TREL_ASSIGN_OR_RETURN(FileText text, ReadHeldText(file, DataFile(), options_.maxFileBytes));
    if (base::Status st = DecodeData(std::move(text), data); !st.ok()) {
      return base::Error::Wrap(fmt::format("parse {}", kDataFileName), st.error());
    }
  }
  applyDefaults(data);
  if (decodeOnRead_.load(std::memory_order_relaxed)) (void)data.History.get();
  for (Device& d : data.Devices) {
    TREL_ASSIGN_OR_RETURN(d.Secret, open(d.Secret));
  }
  if (!data.Settings.SudoSecret.empty()) {
    TREL_ASSIGN_OR_RETURN(data.Settings.SudoSecret, open(data.Settings.SudoSecret));
  }
  return data;
}

base::Result<Store::Doc> Store::refreshHeld() {
  Doc doc = current();
  const std::string path = DataFile();
  base::Result<FileStamp> now = StatFile(path);
  if (!now.ok()) {
    if (now.error().Is(base::ErrorKind::kNotExist)) return doc;
    return now.error();
  }
  if (*now == stamp_ && held_.valid()) return doc;
  base::Result<HeldFile> file = OpenHeldFile(path, options_.maxFileBytes);
  if (!file.ok()) {
    if (file.error().Is(base::ErrorKind::kNotExist)) return doc;
    return file.error();
  }
  TREL_ASSIGN_OR_RETURN(Data data, load(*file));
  stamp_ = file->stamp;
  held_ = std::move(file->fd);
  doc = std::make_shared<Data>(std::move(data));
  publish(doc);
  return doc;
}

base::Result<bool> Store::Refresh() {
  std::unique_lock writing(write_mu_, std::try_to_lock);
  if (!writing.owns_lock()) return false;
  const Doc before = current();
  TREL_ASSIGN_OR_RETURN(Doc now, refreshHeld());
  return now != before;
}

base::Status Store::change(const std::function<bool(Data&)>& edit) {
  return change([&](const Data& base) -> std::shared_ptr<Data> {
    auto next = std::make_shared<Data>(base);
    if (!edit(*next)) return nullptr;
    return next;
  });
}

base::Status Store::change(const std::function<std::shared_ptr<Data>(const Data&)>& make) {
  std::lock_guard writing(write_mu_);
  TREL_ASSIGN_OR_RETURN(DirLock dir_lock, DirLock::Acquire(dir_, lockWait()));
  TREL_ASSIGN_OR_RETURN(Doc base, refreshHeld());
  std::shared_ptr<Data> next = make(*base);
  if (next == nullptr) return {};
  // The old document goes before the save, so that only one is held
  // while the file's text is made.
  base.reset();
  bool refused = false;
  base::Status st = save(dir_lock, *next, &refused);
  // Also when the write failed: the change stays in memory. A refused one
  // does not.
  if (!refused) publish(std::move(next));
  return st;
}

void Store::DecodeHistoryOnRead() {
  decodeOnRead_.store(true, std::memory_order_relaxed);
  (void)current()->History.get();
}

std::string Store::DataFile() const { return JoinPath(dir_, kDataFileName); }

// The accessors show the last good state when the file cannot be re-read
// (a hand edit in progress, say); the next change reports why.
Settings Store::GetSettings() const { return current()->Settings; }

base::Status Store::SetSettings(const std::function<void(Settings&)>& edit) {
  return change([&](Data& d) {
    edit(d.Settings);
    applyDefaults(d);
    return true;
  });
}

void Store::Read(const std::function<void(const Data&)>& read) const {
  const Doc doc = current();
  read(*doc);
}

std::vector<Device> Store::Devices() const { return current()->Devices; }

std::optional<Device> Store::FindDevice(const std::string& name) const {
  return findByName(current()->Devices, name);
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

std::vector<Template> Store::Templates() const { return current()->Templates; }

std::optional<Template> Store::FindTemplate(const std::string& name) const {
  return findByName(current()->Templates, name);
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

std::vector<HistoryEntry> Store::History() const { return current()->History; }

std::shared_ptr<const std::vector<HistoryEntry>> Store::HistorySnapshot() const {
  // Shares ownership of the whole document, which is never changed.
  Doc doc = current();
  const std::vector<HistoryEntry>* history = &doc->History;
  return std::shared_ptr<const std::vector<HistoryEntry>>(std::move(doc), history);
}

namespace {

// The history with `e` put first and the newest max entries kept (all when
// max is 0); returns the entries that fell off the end.
HistoryList putFirst(Data& d, HistoryEntry e) {
  const int max = d.Settings.MaxHistory;
  HistoryList dropped = d.History.SplitOff(max > 0 ? static_cast<size_t>(max) - 1 : d.History.size());
  d.History.PushFront(std::move(e));
  d.HistorySet = true;
  return dropped;
}

}  // namespace

base::Status Store::AddHistory(HistoryEntry e) {
  if (e.Output.size() > kMaxHistoryOutput) {
    e.Output.resize(kMaxHistoryOutput);
    e.Output += kHistoryTruncatedNote;
  }
  std::lock_guard writing(write_mu_);
  TREL_ASSIGN_OR_RETURN(DirLock dir_lock, DirLock::Acquire(dir_));
  {
    TREL_ASSIGN_OR_RETURN(Doc base, refreshHeld());
  }
  // When nobody else holds the document (a command line run), the entry
  // goes into it where it lies: nothing is copied. The pointer lock is held
  // for the moves only, and a reader that comes after sees the change.
  Data* mine = nullptr;
  HistoryList dropped;
  bool wasSet = false;
  {
    std::lock_guard lock(mu_);
    if (doc_.use_count() == 1) {
      // Every document is made as a non-const Data, for this.
      mine = const_cast<Data*>(doc_.get());
      wasSet = mine->HistorySet;
      dropped = putFirst(*mine, std::move(e));
      generation_.fetch_add(1, std::memory_order_release);
    }
  }
  if (mine == nullptr) {
    // Shared with readers: the next document is built beside it, the new
    // entry first and the kept ones copied once.
    const Doc base = current();
    auto next = std::make_shared<Data>(*base);
    const int max = base->Settings.MaxHistory;
    if (max > 0) next->History.Truncate(static_cast<size_t>(max) - 1);
    next->History.PushFront(std::move(e));
    next->HistorySet = true;
    bool refused = false;
    base::Status st = save(dir_lock, *next, &refused);
    if (!refused) publish(std::move(next));
    return st;
  }
  // Written from the document where it lies; readers that take it
  // meanwhile only read it.
  base::Result<Written> w = write(dir_lock, *mine);
  // A secret that cannot be sealed, or a failed write, leaves the change in
  // memory.
  if (!w.ok()) return w.error();
  if (!w->refused && w->kept == mine->History.size()) return {};
  // Refused, or history that did not fit: the document is edited again, in
  // place while still nobody else holds it, else as a copy made current.
  const bool undo = w->refused;
  {
    std::lock_guard lock(mu_);
    std::shared_ptr<Data> target;
    if (doc_.use_count() == 1) {
      target = std::const_pointer_cast<Data>(doc_);
    } else {
      target = std::make_shared<Data>(*doc_);
    }
    HistoryList& h = target->History;
    if (undo) {
      h.Erase(0);
      h.Append(std::move(dropped));
      target->HistorySet = wasSet;
    } else {
      h.Truncate(w->kept);
    }
    if (target.get() != doc_.get()) doc_ = target;
    generation_.fetch_add(1, std::memory_order_release);
  }
  if (undo) return w->why;
  return {};
}

base::Status Store::DeleteHistory(int index) {
  return change([&](Data& d) {
    if (index < 0 || static_cast<size_t>(index) >= d.History.size()) return false;
    d.History.Erase(static_cast<size_t>(index));
    return true;
  });
}

base::Result<bool> Store::DeleteHistoryMatching(const HistoryEntry& e) {
  bool found = false;
  // The instant, not the zone: a time read back from the file may carry
  // its offset in another form than the one it was made with.
  TREL_RETURN_IF_ERROR(change([&](Data& d) {
    const auto& seen = d.History.get();
    auto at = std::find_if(seen.begin(), seen.end(), [&](const HistoryEntry& x) {
      return x.Time.unix_nanos == e.Time.unix_nanos && x.Device == e.Device &&
             x.Command == e.Command && x.Source == e.Source;
    });
    if (at == seen.end()) return false;
    d.History.Erase(static_cast<size_t>(at - seen.begin()));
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
  // Stored absolute, so that a run from another working directory writes
  // its logs to the same place; the relative form an earlier version
  // stored for a relative directory is mended likewise.
  if (s.LogDir.empty() || (absDir_ != dir_ && s.LogDir == JoinPath(dir_, kLogDirName))) {
    s.LogDir = JoinPath(absDir_, kLogDirName);
  }
  if (data.DocVersion == 0) data.DocVersion = kDocVersion;
}

base::Result<Store::Written> Store::write(const DirLock& lock, const Data& data) {
  // Sealed copies of the secrets; templates and history are written from
  // the document itself.
  std::vector<Device> devices = data.Devices;
  for (Device& d : devices) {
    TREL_ASSIGN_OR_RETURN(d.Secret, seal(d.Secret));
  }
  Settings settings = data.Settings;
  if (!settings.SudoSecret.empty()) {
    TREL_ASSIGN_OR_RETURN(settings.SudoSecret, seal(settings.SudoSecret));
  }
  Written out;
  bool tooLarge = false;
  auto fill = [&](const PieceWriter& piece) -> base::Status {
    base::Result<size_t> kept = EncodeDataTo(piece, data, settings, devices, options_.maxFileBytes);
    if (!kept.ok()) {
      tooLarge = kept.error().text() == kTooLarge;
      return kept.error();
    }
    out.kept = data.HistorySet ? *kept : data.History.size();
    // Texts copied from the file read are what was checked only while
    // nobody wrote to it in place meanwhile (a hand edit): otherwise the
    // new file is not put in its place.
    if (!data.History.TextsUnchanged()) {
      return base::Errorf("save {}: the file was changed by another program while it was saved; nothing was changed",
                          DataFile());
    }
    return {};
  };
  base::Status st = ReplaceFileFrom(lock, dir_, std::string(kDataFileName), fill);
  if (tooLarge) {
    out.refused = true;
    const size_t mib = size_t{1} << 20;
    const std::string bound = options_.maxFileBytes % mib == 0 ? fmt::format("{} MiB", options_.maxFileBytes / mib)
                                                         : fmt::format("{} bytes", options_.maxFileBytes);
    out.why = base::Errorf("save {}: the change would make it larger than {}, the most that can be read back; "
                           "nothing was changed",
                           DataFile(), bound);
    return out;
  }
  TREL_RETURN_IF_ERROR(st);
  // What we wrote is what the file holds until somebody else saves: keep
  // it open and remember its stamp, or re-read next time if that fails.
  base::UniqueFd fd(::openat(lock.fd(), std::string(kDataFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  base::Result<FileStamp> written = fd.valid() ? StatFd(fd.get()) : base::Result<FileStamp>(base::Error("open"));
  stamp_ = written.ok() ? *written : FileStamp{};
  held_ = written.ok() ? std::move(fd) : base::UniqueFd();
  return out;
}

base::Status Store::save(const DirLock& lock, Data& data, bool* refused) {
  TREL_ASSIGN_OR_RETURN(Written w, write(lock, data));
  if (w.refused) {
    if (refused != nullptr) *refused = true;
    return w.why;
  }
  // The oldest entries that did not fit are dropped in memory too.
  data.History.Truncate(w.kept);
  return {};
}

base::Result<std::string> Store::seal(const std::string& secret) const {
  return sealSecret(key_, secret);
}

base::Result<std::string> Store::open(const std::string& stored) const {
  return openSecret(key_, stored);
}

}  // namespace trel::config
