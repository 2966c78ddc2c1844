// The byte form of the data file: two-space indented JSON with the records'
// keys in field order, and the lenient reading of it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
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

// History entries as one JSON array in the file's own form (indentation,
// keys, omitted empty fields), no final newline.
std::string EncodeHistory(const std::vector<HistoryEntry>& entries);
std::string EncodeHistory(std::span<const HistoryEntry* const> entries);

// Reads a document into `data`, which already holds the defaults: absent keys
// and null values leave fields as they are, except that null unsets a list.
// Keys match exactly or else ignoring case, unknown keys are ignored and the
// last of duplicate keys wins. Fails on text that is not JSON and on a value
// of the wrong type.
// `readable` as JsonDoc::Parse takes it.
[[nodiscard]] base::Status DecodeData(std::string_view bytes, Data& data, size_t readable = 0);

}  // namespace trel::config
