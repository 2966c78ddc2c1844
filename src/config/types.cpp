#include "config/types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/quote.hpp"
#include "config/datafile.hpp"

namespace trel::config {

struct HistoryList::Rep {
  List list;
  // Empty, or one per entry: where the file's text of it lies while it is
  // unchanged.
  std::vector<Span> texts;
  std::shared_ptr<const TextSource> owner;  // where texts lie
  // Entries with a text not decoded yet; they are decoded all at once,
  // under mu, by the first reader.
  mutable std::atomic<bool> pending{false};
  mutable std::mutex mu;

  Rep() = default;
  // The first n entries of another, taken while nobody decodes it.
  Rep(const Rep& o, size_t n) {
    std::lock_guard lock(o.mu);
    n = std::min(n, o.list.size());
    list.assign(o.list.begin(), o.list.begin() + static_cast<std::ptrdiff_t>(n));
    if (!o.texts.empty()) texts.assign(o.texts.begin(), o.texts.begin() + static_cast<std::ptrdiff_t>(n));
    owner = o.owner;
    pending.store(o.pending.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }

  void decode() const {
    std::lock_guard lock(mu);
    if (!pending.load(std::memory_order_relaxed)) return;
    // The decoded fields go into the entries where they lie: no reader
    // looks at them before pending is cleared, and the writer looks only
    // at the texts.
    auto& entries = const_cast<List&>(list);
    std::string scratch;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].size > 0) {
        (void)DecodeWrittenHistoryEntry(owner->Read(texts[i].at, texts[i].size, scratch), entries[i]);
      }
    }
    pending.store(false, std::memory_order_release);
  }
};

HistoryList::HistoryList(List entries) {
  if (entries.empty()) return;
  rep_ = std::make_shared<Rep>();
  rep_->list = std::move(entries);
}

HistoryList::HistoryList(List entries, std::vector<Span> texts, std::shared_ptr<const TextSource> source)
    : HistoryList(std::move(entries)) {
  if (!rep_ || !source || std::all_of(texts.begin(), texts.end(), [](Span t) { return t.size == 0; })) return;
  texts.resize(rep_->list.size());
  rep_->texts = std::move(texts);
  rep_->owner = std::move(source);
  rep_->pending.store(true, std::memory_order_relaxed);
}

const HistoryList::List& HistoryList::none() {
  static const List empty;
  return empty;
}

const HistoryList::List& HistoryList::get() const {
  if (!rep_) return none();
  if (rep_->pending.load(std::memory_order_acquire)) rep_->decode();
  return rep_->list;
}

size_t HistoryList::size() const { return rep_ ? rep_->list.size() : 0; }

Piece HistoryList::SavedPiece(size_t i) const {
  if (!rep_ || i >= rep_->texts.size() || rep_->texts[i].size == 0) return {};
  return rep_->owner->PieceOf(rep_->texts[i].at, rep_->texts[i].size);
}

std::string HistoryList::SavedText(size_t i) const {
  std::string text;
  (void)AppendPiece(SavedPiece(i), text);
  return text;
}

bool HistoryList::TextsUnchanged() const {
  return !rep_ || rep_->texts.empty() || !rep_->owner || rep_->owner->Unchanged();
}

const HistoryEntry& HistoryList::Held(size_t i) const { return rep_->list[i]; }

HistoryList::Rep& HistoryList::own(size_t upto) {
  if (!rep_) {
    rep_ = std::make_shared<Rep>();
  } else if (rep_.use_count() > 1) {
    rep_ = std::make_shared<Rep>(*rep_, upto);
  }
  return *rep_;
}

HistoryList::List& HistoryList::Edit() {
  (void)get();
  Rep& r = own();
  r.texts.clear();
  r.owner.reset();
  return r.list;
}

void HistoryList::PushFront(HistoryEntry e) {
  Rep& r = own();
  r.list.insert(r.list.begin(), std::move(e));
  if (!r.texts.empty()) r.texts.insert(r.texts.begin(), Span{});
}

void HistoryList::push_back(HistoryEntry e) {
  Rep& r = own();
  r.list.push_back(std::move(e));
  if (!r.texts.empty()) r.texts.emplace_back();
}

void HistoryList::Truncate(size_t n) {
  if (n >= size()) return;
  Rep& r = own(n);
  r.list.resize(n);
  if (r.texts.size() > n) r.texts.resize(n);
}

HistoryList HistoryList::SplitOff(size_t from) {
  HistoryList tail;
  if (from >= size()) return tail;
  Rep& r = own();
  tail.rep_ = std::make_shared<Rep>();
  Rep& t = *tail.rep_;
  const auto at = static_cast<std::ptrdiff_t>(from);
  t.list.assign(std::make_move_iterator(r.list.begin() + at), std::make_move_iterator(r.list.end()));
  r.list.resize(from);
  if (!r.texts.empty()) {
    t.texts.assign(r.texts.begin() + at, r.texts.end());
    r.texts.resize(from);
    t.owner = r.owner;
    t.pending.store(r.pending.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return tail;
}

void HistoryList::Append(HistoryList tail) {
  if (tail.empty()) return;
  Rep& r = own();
  // Texts are kept of one owner only: another's entries are decoded and
  // written from their fields. A tail still to decode is decoded now
  // unless this list is too, so that entries read already stay as they lie.
  const bool otherOwner = !r.texts.empty() && !tail.rep_->texts.empty() && r.owner != tail.rep_->owner;
  if (otherOwner || !r.pending.load(std::memory_order_relaxed)) (void)tail.get();
  Rep& t = tail.own();
  if (otherOwner) t.texts.clear();
  if (!t.texts.empty()) {
    r.texts.resize(r.list.size());
    r.texts.insert(r.texts.end(), t.texts.begin(), t.texts.end());
    if (!r.owner) r.owner = t.owner;
    if (t.pending.load(std::memory_order_relaxed)) r.pending.store(true, std::memory_order_relaxed);
  } else if (!r.texts.empty()) {
    r.texts.resize(r.list.size() + t.list.size());
  }
  r.list.insert(r.list.end(), std::make_move_iterator(t.list.begin()), std::make_move_iterator(t.list.end()));
}

void HistoryList::Erase(size_t i) {
  if (i >= size()) return;
  Rep& r = own();
  const auto at = static_cast<std::ptrdiff_t>(i);
  r.list.erase(r.list.begin() + at);
  if (!r.texts.empty()) r.texts.erase(r.texts.begin() + at);
}

Settings DefaultSettings() { return Settings{}; }

base::Result<Proto> ParseProto(std::string_view word) {
  if (word.empty()) return Proto::SSH;
  for (size_t i = 0; i < kProtocols.size(); ++i) {
    if (word == kProtocols[i]) return static_cast<Proto>(i);
  }
  return base::Errorf("unsupported protocol {}", base::Quote(word));
}

bool IsSSH(std::string_view protocol) {
  const base::Result<Proto> p = ParseProto(protocol);
  return p.ok() && *p == Proto::SSH;
}

bool IsNetworkDevice(const Device& device) { return device.Type == "network"; }

int DefaultPort(Proto proto) {
  switch (proto) {
    case Proto::Telnet:
    case Proto::Raw:
      return 23;
    case Proto::Rlogin:
      return 513;
    case Proto::SSH:
      break;
  }
  return 22;
}

std::string Device::Addr() const {
  const int port = Port == 0 ? DefaultPort(ParseProto(Protocol).value_or(Proto::SSH)) : Port;
  // An IPv6 literal needs brackets, or its colons run into the port's.
  if (Host.find(':') != std::string::npos && Host.front() != '[') {
    return fmt::format("[{}]:{}", Host, port);
  }
  return fmt::format("{}:{}", Host, port);
}

std::string Masked(const std::string& secret) {
  if (secret.empty()) return "—";
  return "••••••••";
}

}  // namespace trel::config
