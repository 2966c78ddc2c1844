// The data file reader on arbitrary bytes: it never crashes, whatever it
// accepts the writer writes back in a form that reads to the same document,
// and a history entry kept as the text it was read from is written as its
// fields would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/datafile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trel::config;
  Data doc;
  if (!DecodeData(std::string_view(reinterpret_cast<const char*>(data), size), doc).ok()) return 0;
  const std::string once = EncodeData(doc);
  Data fields = doc;
  (void)fields.History.Edit();
  if (EncodeData(fields) != once) std::abort();
  Data again;
  if (!DecodeData(once, again).ok()) std::abort();
  if (EncodeData(again) != once) std::abort();
  return 0;
}
