// The configuration directory and its data file. One Store per directory,
// shared by every part of the program; every operation holds the store lock
// for its whole run and every change rewrites the whole file.
//
// Other processes (cron jobs, the command line beside the interface) change
// the same file. Every change therefore runs under the directory lock as
// well, re-reads the file when it changed since it was last read or written,
// applies itself to what is on disk and saves; the accessors re-read a
// changed file too, so a store held open for hours sees the others' saves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/files.hpp"
#include "config/types.hpp"

namespace trel::config {

// TESSARN_TREL_HOME, else $XDG_CONFIG_HOME/tessarn-trel or ~/.config/tessarn-trel,
// else ~/.tessarn-trel, else ./tessarn-trel.
std::string DefaultDir();

using Key = std::array<uint8_t, 32>;

class Store {
 public:
  // Opens (and on first use creates) the directory, its key file and data file.
  [[nodiscard]] static base::Result<std::unique_ptr<Store>> Open(const std::string& dir);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The directory as given to Open (or DefaultDir), and its "data.json".
  std::string Dir() const;
  std::string DataFile() const;

  Settings GetSettings() const;
  // Runs edit on the live settings under the lock (edit must not call the
  // store), then fills defaults and saves.
  base::Status SetSettings(const std::function<void(Settings&)>& edit);

  // Runs read on the document under the lock, for a caller that needs a
  // small part of a large store (a count, a few rows) without a copy of it
  // all. read must not call the store nor keep references past its return.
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
  // The same list shared and never changed, copied once per change of the
  // document rather than once per call: for readers that look on every key
  // press and frame. Hold it as long as needed; later changes make a new one.
  std::shared_ptr<const std::vector<HistoryEntry>> HistorySnapshot() const;
  // The whole document likewise: shared, never changed, copied once per
  // change. What the interface draws its frames from.
  std::shared_ptr<const Data> Snapshot() const;
  // A number that moves whenever the document in memory may have changed
  // (a change made here, a re-read of the file); read without the lock, so
  // a caller can tell cheaply whether its snapshot is still current. A
  // change another process made is seen by the next accessor call.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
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
  base::Status Save();

 private:
  Store() = default;
  // One change: under mu_ and the directory lock, brings data_ up to date
  // with the file, runs edit on it and saves when edit returns true.
  base::Status change(const std::function<bool(Data&)>& edit);
  // Re-reads the file when its stamp differs from the one last seen; a
  // missing file keeps what is in memory (the next save writes it again).
  // On an error data_ stays as it was. The caller holds mu_.
  base::Status refreshLocked() const;
  // Reads and decodes the file into a fresh document with its secrets open.
  base::Result<Data> loadLocked(HeldFile& file) const;
  // The saving step of every change; the caller holds mu_ and the lock.
  base::Status saveLocked(const DirLock& lock);
  void applyDefaults(Data& data) const;
  std::string dataFileLocked() const;
  // The stored form of a secret under key_, and back (see secrets.hpp).
  base::Result<std::string> seal(const std::string& secret) const;
  base::Result<std::string> open(const std::string& stored) const;

  std::string dir_;
  Key key_{};
  mutable std::mutex mu_;
  // What the file held when it was last read or written (accessors refresh
  // it, hence mutable), with that file kept open so its stamp stays unique.
  mutable Data data_;
  mutable FileStamp stamp_;
  mutable base::UniqueFd held_;
  // HistorySnapshot's copy of data_.History; dropped whenever data_ may
  // have changed, made again on the next call.
  mutable std::shared_ptr<const std::vector<HistoryEntry>> history_snap_;
  mutable std::shared_ptr<const Data> data_snap_;  // Snapshot's copy, dropped likewise
  mutable std::atomic<uint64_t> generation_{0};
  // Drops both snapshots and moves the generation; the caller holds mu_.
  void changedLocked() const;
};

}  // namespace trel::config
