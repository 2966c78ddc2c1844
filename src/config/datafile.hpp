// The byte form of the data file: two-space indented JSON with the records'
// keys in field order, and the lenient reading of it.
#pragma once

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

// History entries as one JSON array in the file's own form (indentation,
// keys, omitted empty fields), no final newline.
std::string EncodeHistory(const std::vector<HistoryEntry>& entries);

// Reads a document into `data`, which already holds the defaults: absent keys
// and null values leave fields as they are, except that null unsets a list.
// Keys match exactly or else ignoring case, unknown keys are ignored and the
// last of duplicate keys wins. Fails on text that is not JSON and on a value
// of the wrong type.
[[nodiscard]] base::Status DecodeData(std::string_view bytes, Data& data);

}  // namespace trel::config
