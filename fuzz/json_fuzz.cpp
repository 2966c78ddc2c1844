// Parses arbitrary bytes as JSON, reads every value with every getter, and
// checks that what the writer makes of a parsed document reads back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "base/quote.hpp"

namespace {

using trel::base::JsonType;
using trel::base::JsonValue;
using trel::base::JsonWriter;

// Writes v and everything below it; the stack keeps deep documents off the
// call stack.
void writeAll(const JsonValue& root, JsonWriter& w) {
  struct Frame {
    std::vector<std::pair<std::string, JsonValue>> members;
    std::vector<JsonValue> items;
    size_t next = 0;
    bool object = false;
  };
  std::vector<Frame> stack;
  auto open = [&](const JsonValue& v) {
    switch (v.type()) {
      case JsonType::kNull: w.Null(); break;
      case JsonType::kBool: w.Bool(*v.GetBool("v")); break;
      case JsonType::kString: {
        std::string s = *v.GetString("v");
        (void)trel::base::Quote(s);
        w.String(s);
        break;
      }
      case JsonType::kNumber: {
        auto i = v.GetInt("v");
        if (i.ok()) {
          (void)v.GetInt("v", 32);
          w.Int(*i);
        } else {
          w.Double(*v.GetDouble("v"));
        }
        break;
      }
      case JsonType::kArray: {
        Frame f;
        f.items = *v.Items("v");
        if (v.Members("v").ok()) std::abort();
        w.BeginArray();
        stack.push_back(std::move(f));
        break;
      }
      case JsonType::kObject: {
        Frame f;
        f.members = *v.Members("v");
        f.object = true;
        if (v.Items("v").ok() || v.GetString("v").ok()) std::abort();
        w.BeginObject();
        stack.push_back(std::move(f));
        break;
      }
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const size_t n = f.object ? f.members.size() : f.items.size();
    if (f.next == n) {
      const bool object = f.object;
      stack.pop_back();
      object ? w.EndObject() : w.EndArray();
      continue;
    }
    const size_t k = f.next++;
    if (f.object) {
      w.Key(f.members[k].first);
      JsonValue child = f.members[k].second;
      open(child);
    } else {
      JsonValue child = f.items[k];
      open(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = trel::base::JsonDoc::Parse(text);
  if (!doc.ok()) {
    if (doc.error().text().empty()) std::abort();
    return 0;
  }
  // Writing normalises once (a -0 or an underflowing number is read back as
  // the integer 0); from then on writing and reading must agree exactly.
  const bool indent = size % 2 == 0;
  JsonWriter first(indent);
  writeAll(doc->root(), first);
  auto again = trel::base::JsonDoc::Parse(first.str());
  if (!again.ok()) std::abort();
  JsonWriter second(indent);
  writeAll(again->root(), second);
  auto third = trel::base::JsonDoc::Parse(second.str());
  if (!third.ok()) std::abort();
  JsonWriter last(indent);
  writeAll(third->root(), last);
  if (second.str() != last.str()) std::abort();
  return 0;
}
