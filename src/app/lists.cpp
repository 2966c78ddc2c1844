/*
 * Helpers shared by the list screens: key handling for the search line, its drawn text,
 * lower-casing for filters and the styling of a status cell.
 */
#include "app/lists.hpp"

#include <ctime>

#include "base/text.hpp"
#include "ui/editor.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

void searchKey(std::string& query, bool& search, const KeyMsg& key) {
  const ui::SearchEdit e = ui::searchLineKey(query, key);
  // Only a finished or cancelled edit ends the typing; every other result leaves search on.
  if (e == ui::SearchEdit::done || e == ui::SearchEdit::cancelled) search = false;
}

void ListState::searchKey(const KeyMsg& key) {
  tui::searchKey(query, search, key);
  // Reset after every key, since any edit of the query can change which rows match.
  cursor = 0;
}

std::string searchLine(const ui::Theme& th, const std::string& query) {
  return "  " + th.strong("/") + " " + th.text(ui::oneLine(query)) + th.inverse(" ");
}

void appendLower(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.resize(at + s.size());
  char* o = out.data() + at;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A byte with the high bit set means non-ASCII text, so the appended part is dropped and
    // base::ToLower redoes the whole of s.
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The rare text beyond ASCII.
      out.resize(at);
      out += base::ToLower(s);
      return;
    }
    // ASCII upper-case letters are shifted down by the distance between 'a' and 'A'; every other
    // byte is copied as it is.
    o[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

std::string orDash(std::string_view s) { return s.empty() ? std::string("—") : std::string(s); }

std::string statusCell(const ui::Theme& th, const std::string& status) {
  const std::string cell = ui::pad(status, 8);
  if (status == "ok") return th.text(cell);
  if (status == "error") return th.danger(cell);
  if (status == "timeout") return th.warn(cell);
  return th.muted(cell);
}

}  // namespace trel::tui
