// The byte form of the data file: two-space indented JSON with the records'
// keys in field order, and the lenient reading of it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/files.hpp"
#include "config/types.hpp"

namespace trel::config {

// The whole document as the file holds it (no final newline). Secrets are
// written as they stand in `data`: the caller seals them first.
std::string EncodeData(const Data& data);
// The same with the settings and devices taken from the arguments (their
// sealed copies) in place of those of `data`.
std::string EncodeData(const Data& data, const Settings& settings,
                       const std::vector<Device>& devices);
// The same written into `out` (emptied, its capacity reused) and at most
// max_bytes long: the oldest history entries that would take it past that
// are left out. Returns how many history entries it holds; fails when even
// without its history the document is larger than max_bytes.
[[nodiscard]] base::Result<size_t> EncodeDataInto(std::string& out, const Data& data,
                                                  const Settings& settings,
                                                  const std::vector<Device>& devices,
                                                  size_t max_bytes);

// The same handed to `write` in batches of about kEncodePiece bytes, each
// one sent before the next is made: the text is never held whole. A batch
// is the writer's pieces and, between them, the texts of history entries
// kept as read, which are handed on where they lie. Returns how many
// history entries it holds; fails with kTooLarge when even without its
// history the document is larger than max_bytes (batches may have gone
// out by then), and with write's error when write fails.
inline constexpr size_t kEncodePiece = size_t{128} << 10;
[[nodiscard]] base::Result<size_t> EncodeDataTo(const std::function<base::Status(std::span<const Piece>)>& write,
                                                const Data& data, const Settings& settings,
                                                const std::vector<Device>& devices, size_t max_bytes);
// The error text of EncodeDataTo's and EncodeDataInto's refusal.
inline constexpr std::string_view kTooLarge = "the document is too large";

// History entries as one JSON array in the file's own form (indentation,
// keys, omitted empty fields), no final newline.
std::string EncodeHistory(const std::vector<HistoryEntry>& entries);
std::string EncodeHistory(std::span<const HistoryEntry* const> entries);
// The same text handed to `write` in pieces of about kEncodePiece bytes, so
// that a long history's text is never held whole; write's error ends it.
[[nodiscard]] base::Status EncodeHistoryTo(std::span<const HistoryEntry* const> entries,
                                           const std::function<base::Status(std::string_view)>& write);

// Reads a document into `data`, which already holds the defaults: absent keys
// and null values leave fields as they are, except that null unsets a list.
// Keys match exactly or else ignoring case, unknown keys are ignored and the
// last of duplicate keys wins. Fails on text that is not JSON and on a value
// of the wrong type. A history entry whose text is byte for byte what the
// writer makes of it is checked whole and kept as that text (see
// HistoryList), which the document then holds on to.
[[nodiscard]] base::Status DecodeData(std::string_view bytes, Data& data);
// The same from a file's text, which it frees once parsed when no entry
// is kept as text.
[[nodiscard]] base::Status DecodeData(FileText text, Data& data);
// A held file as the writer lays it out, read through once in pieces and
// its history entries kept as where they lie in it (the file is never held
// whole in memory); false, leaving `data` as it was, for any other text,
// which is then DecodeData's to read.
[[nodiscard]] bool DecodeWrittenData(const std::shared_ptr<const TextSource>& file, Data& data);

// The fields of a history entry kept as its text, read into `out` (made
// empty first); false for a text that is not the writer's form of an entry.
[[nodiscard]] bool DecodeWrittenHistoryEntry(std::string_view text, HistoryEntry& out);

}  // namespace trel::config
