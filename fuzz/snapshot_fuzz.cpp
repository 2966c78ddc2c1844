// Parses arbitrary bytes as collector output, judges the snapshot and writes
// its metrics-log line, which must read back as one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_reader.hpp"
#include "sysinfo/metrics.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snap = trel::sysinfo::parseSnapshot(text);
  if (!snap) return 0;
  (void)snap->Health();
  const std::string line = trel::sysinfo::metricLine(*snap);
  auto doc = trel::base::JsonDoc::Parse(line);
  if (!doc.ok() || doc->root().type() != trel::base::JsonType::kObject) std::abort();
  if (line.find('\n') != std::string::npos) std::abort();
  return 0;
}
