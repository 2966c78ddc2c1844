// The configuration directory and its data file. One Store per directory,
// shared by every part of the program; every change rewrites the whole file.
//
// Readers never wait for file I/O: the document is an immutable value shared
// by pointer, and a change builds a new one off to the side and swaps it in
// under a mutex held only for that swap. Changes are serialised with each
// other by a second mutex held across their I/O, and with other processes
// (cron jobs, the command line beside the interface) by the directory lock:
// each change re-reads the file when it changed since it was last read or
// written, applies itself to what is on disk and saves. A store held open
// for hours sees the others' saves at its next change or Refresh.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/defaults.hpp"
#include "config/files.hpp"
#include "config/types.hpp"

namespace trel::config {

// TESSARN_TREL_HOME, else $XDG_CONFIG_HOME/tessarn-trel or ~/.config/tessarn-trel,
// else ~/.tessarn-trel, else ./tessarn-trel.
std::string DefaultDir();

using Key = std::array<uint8_t, 32>;

// How a store waits for the directory lock; tests shorten the wait or move
// its clock themselves.
struct StoreOptions {
  std::chrono::milliseconds lockWait = kDirLockWait;
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // The largest data file read or written (tests lower it).
  size_t maxFileBytes = kMaxDataFileBytes;
};

class Store {
 public:
  // Opens (and on first use creates) the directory, its key file and data
  // file. options.maxFileBytes bounds the data file both ways: a larger file
  // is not read, and no change makes it larger. A directory of another user's, or one group or others can write,
  // is refused. Only making the key or the data file takes the directory
  // lock, so a start beside another process's save reads without waiting.
  [[nodiscard]] static base::Result<std::unique_ptr<Store>> Open(const std::string& dir,
                                                                 StoreOptions options = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The directory as given to Open (or DefaultDir), and its "data.json".
  const std::string& Dir() const { return dir_; }
  std::string DataFile() const;

  Settings GetSettings() const;
  // Runs edit on a copy of the settings (edit may read the store but must
  // not change it), then fills defaults and saves.
  base::Status SetSettings(const std::function<void(Settings&)>& edit);

  // Runs read on the current document, for a caller that needs a small part
  // of a large store (a count, a few rows) without a copy of it all. No lock
  // is held meanwhile; read must not keep references past its return.
  void Read(const std::function<void(const Data&)>& read) const;

  // Copies, in stored order (sorted by lower-cased name).
  std::vector<Device> Devices() const;
  std::optional<Device> FindDevice(const std::string& name) const;  // ignoring case
  // Overwrites the first device of the same name ignoring case in place (it
  // takes the new spelling), else appends and re-sorts; then saves.
  base::Status UpsertDevice(const Device& d);
  // Removes every device of that name ignoring case and saves, also when
  // none matched.
  base::Status DeleteDevice(const std::string& name);

  std::vector<Template> Templates() const;
  std::optional<Template> FindTemplate(const std::string& name) const;  // ignoring case
  base::Status UpsertTemplate(const Template& t);
  base::Status DeleteTemplate(const std::string& name);

  // Newest first.
  std::vector<HistoryEntry> History() const;
  // The same list shared and never changed, without a copy: for readers
  // that look on every key press and frame. Hold it as long as needed;
  // later changes make a new one.
  std::shared_ptr<const std::vector<HistoryEntry>> HistorySnapshot() const;
  // The whole document likewise: what the interface draws its frames from.
  std::shared_ptr<const Data> Snapshot() const { return current(); }
  // A number that moves whenever the document changes (a change made here,
  // a re-read by Refresh); read without a lock, so a caller can tell
  // cheaply whether the snapshot it holds is still the current one.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  // How often the document has been looked at, by every accessor: lets a
  // caller check that a path meant to stay off the store (a frame) does.
  uint64_t Looks() const { return looks_.load(std::memory_order_relaxed); }
  // Cuts Output to 8192 bytes plus a note, puts the entry first, keeps the
  // newest MaxHistory entries and saves (DisableHistory is the caller's).
  base::Status AddHistory(HistoryEntry e);
  // An index out of range does nothing and does not save.
  base::Status DeleteHistory(int index);
  // Removes the newest entry with the same time (the instant), device,
  // command and source as `e`, and saves; false, without saving, when there
  // is none. Meant for a list shown a while ago: positions move when another
  // process adds entries meanwhile, the entry itself does not.
  base::Result<bool> DeleteHistoryMatching(const HistoryEntry& e);
  // Back to the unset list (written null) and saves.
  base::Status ClearHistory();

  // Writes the whole document, secrets sealed under fresh nonces. A change
  // whose save failed stays in memory; the error is the caller's to show.
  // A change that would make the file larger than the bound is refused
  // instead, in memory too, and the file is left as it was; history that
  // would take it past the bound is dropped, oldest first.
  base::Status Save();

  // Takes in what another process saved since the file was last read or
  // written: a stat, and a re-read when the stamp differs. True when the
  // document changed. Returns false at once, without waiting, while one of
  // this store's changes is under way (it re-reads the file itself). On an
  // unreadable file the document stays as it was and the error is returned.
  // File I/O: for workers, never the interface's loop.
  base::Result<bool> Refresh();

  // From now on every history read from the file is decoded there and
  // then, by the thread reading it (a worker), and the current one now:
  // for the interface, whose frames would otherwise decode it on the loop
  // at their first look. Without it an entry read from the file is decoded
  // at the first look at the list, and saved from its text until then.
  void DecodeHistoryOnRead();

  // Ends every wait for the directory lock, the one under way and any
  // later, with an error naming the holder: quitting does not wait for
  // another process. A change that holds the lock already finishes.
  void StopLockWaits() { stopWaits_.request_stop(); }

 private:
  using Doc = std::shared_ptr<const Data>;

  Store() = default;
  // The current document, taken under mu_ for the pointer copy only.
  Doc current() const;
  void publish(Doc doc);
  // One change: under write_mu_ and the directory lock, brings the document
  // up to date with the file, runs edit on a copy of it and, when edit
  // returns true, saves the copy and makes it the current document.
  base::Status change(const std::function<bool(Data&)>& edit);
  // The same for an edit that builds the next document from the current
  // one itself, copying only what it needs (the history, say).
  base::Status change(const std::function<std::shared_ptr<Data>(const Data&)>& make);
  // The document as the file now holds it: the current one when the stamp
  // is the one last seen or the file is missing (the next save writes it
  // again), else the file re-read and published. The caller holds write_mu_.
  base::Result<Doc> refreshHeld();
  // Reads and decodes the file into a fresh document with its secrets open.
  base::Result<Data> load(HeldFile& file) const;
  // Writes the document's text straight into the file, a piece at a time,
  // with its secrets sealed and the history that fits under the bound
  // (`kept` entries), and keeps the file's stamp; or, refused with the
  // reason, leaves the file as it was. The caller holds write_mu_ and the
  // lock.
  struct Written {
    size_t kept = 0;
    bool refused = false;
    base::Error why;
  };
  base::Result<Written> write(const DirLock& lock, const Data& data);
  // The saving step of every change: write, then drop from `data` the
  // history that did not fit. Refuses a document too large without it
  // (*refused set).
  base::Status save(const DirLock& lock, Data& data, bool* refused = nullptr);
  void applyDefaults(Data& data) const;
  LockWait lockWait() const;
  // The stored form of a secret under key_, and back (see secrets.hpp).
  base::Result<std::string> seal(const std::string& secret) const;
  base::Result<std::string> open(const std::string& stored) const;

  // Set by Open, never changed after.
  std::string dir_;
  std::string absDir_;  // dir_ made absolute: what the default log directory is stored from
  Key key_{};
  StoreOptions options_;
  std::stop_source stopWaits_;
  // Guards doc_ only: held for a pointer copy or swap, never across I/O.
  mutable std::mutex mu_;
  Doc doc_;
  std::atomic<uint64_t> generation_{0};  // moved by every publish
  mutable std::atomic<uint64_t> looks_{0};  // moved by every current()
  std::atomic<bool> decodeOnRead_{false};
  // Serialises this process's changes and refreshes across their file I/O
  // and the directory lock; guards stamp_ and held_.
  std::mutex write_mu_;
  // What the file held when it was last read or written, with that file
  // kept open so its stamp stays unique.
  FileStamp stamp_;
  base::UniqueFd held_;
};

}  // namespace trel::config
