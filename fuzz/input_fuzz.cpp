// The key decoder and the row clipper on arbitrary terminal bytes: no crash,
// every key name and text valid UTF-8, the same events whatever the reads
// the bytes came in, and no clipped row wider than asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "style/width.hpp"
#include "term/input.hpp"
#include "term/render.hpp"

namespace {

using trel::term::Decoder;
using trel::term::Event;
using trel::term::Key;

std::vector<Event> decode(std::string_view in, size_t step) {
  Decoder d;
  auto t = Decoder::Clock::time_point{};
  std::vector<Event> all;
  for (size_t i = 0; i < in.size(); i += step) {
    for (auto& e : d.Feed(in.substr(i, step), t)) all.push_back(std::move(e));
  }
  for (auto& e : d.Expire(t + trel::term::kEscTimeout)) all.push_back(std::move(e));
  if (d.Deadline().has_value() && in.find("\x1b[200~") == std::string_view::npos) std::abort();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<Event> whole = decode(in, in.size() + 1);
  for (const auto& e : whole) {
    if (const auto* k = std::get_if<Key>(&e)) {
      if (!trel::base::ValidUTF8(k->name) || !trel::base::ValidUTF8(k->text)) std::abort();
      if (k->paste != k->name.empty()) std::abort();
    }
  }
  // Split into single bytes the same keys come out, except where a lone
  // ESC waited too long in one and not the other, which cannot happen here:
  // no time passes between the reads.
  if (decode(in, 1) != whole) std::abort();

  const int width = size > 0 ? data[0] % 130 : 0;
  int cells = -1;
  const std::string row = trel::term::ClipRow(in, width, &cells);
  if (cells < 0 || cells > width || !trel::base::ValidUTF8(row)) std::abort();
  return 0;
}
