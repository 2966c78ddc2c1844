// history (log): the newest entries of the execution history.
#include <ctime>

#include <fmt/format.h>

#include "base/flagset.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "cli/cmd_history.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {
namespace {

}  // namespace

// Walks the input one decoded rune at a time but chooses the escape from the first byte. A
// multi-byte rune starts at 0x80 or above, so it falls through to the copy branch whole:
// "\xC3\xA9" is copied as two bytes, while a lone "\xC3" is a one-byte error and becomes U+FFFD.
std::string historyJSONString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const base::DecodedRune d = base::DecodeRune(s);
    const unsigned char c = static_cast<unsigned char>(s.front());
    if (d.rune == base::kRuneError && d.size == 1) {
      out += "\xEF\xBF\xBD";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out.append(s.substr(0, static_cast<size_t>(d.size)));
    }
    // The loop ends only if the decoded size is positive for any non-empty input.
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  out += '"';
  return out;
}

std::string historyJSONLine(const config::HistoryEntry& e) {
  base::Time t = e.Time;
  // Rounds down to whole seconds so the RFC 3339 text carries no fraction; 12.7 s past the minute
  // prints as 12 s.
  t.unix_nanos = base::FloorSeconds(t.unix_nanos) * 1000000000;
  std::string out = "{\"time\":" + historyJSONString(base::FormatRFC3339(t));
  out += ",\"device\":" + historyJSONString(e.Device);
  out += ",\"host\":" + historyJSONString(e.Host);
  out += ",\"command\":" + historyJSONString(e.Command);
  out += ",\"source\":" + historyJSONString(e.Source);
  out += ",\"status\":" + historyJSONString(e.Status);
  // durationMs is the only unquoted field, a bare JSON integer.
  out += ",\"durationMs\":" + std::to_string(e.DurationMS);
  out += ",\"output\":" + historyJSONString(e.Output);
  out += "}\n";
  return out;
}

std::string historyTextLine(const config::HistoryEntry& e) {
  // If the wall-clock conversion fails, a zeroed tm is used, which prints as 1900-01-00 00:00:00
  // instead of dropping the line.
  const std::tm tm = base::WallClock(e.Time).value_or(std::tm{});
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}  {}  {}  {:5d}ms  {}\n",
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, base::PadRight(base::QuoteIfControl(e.Device), 16),
                     base::PadRight(base::QuoteIfControl(e.Status), 8), e.DurationMS,
                     base::QuoteIfControl(e.Command));
}

int CmdHistory(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("history");
  int* limit = flags.Int("limit", 20, "how many entries to print (0 = all)");
  bool* json = flags.Bool("json", false, "print JSON");
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) return parsed.exit_status;

  std::vector<config::HistoryEntry> entries = store.History();
  // A limit of 0 or below keeps every entry. A positive limit keeps the first N in the order the
  // store returns them.
  if (*limit > 0 && static_cast<size_t>(*limit) < entries.size()) {
    entries.resize(static_cast<size_t>(*limit));
  }
  // With --json an empty history prints nothing at all, so a consumer sees zero lines rather than
  // a message.
  if (entries.empty()) {
    if (!*json) Print(io, "no history yet\n");
    return 0;
  }
  std::string out;
  for (const config::HistoryEntry& e : entries) {
    out += *json ? historyJSONLine(e) : historyTextLine(e);
  }
  Print(io, out);
  return 0;
}

}  // namespace trel::cli
