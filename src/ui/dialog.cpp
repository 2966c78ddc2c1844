/*
 * Handles keys for, and draws, the four dialog kinds. update(Modal) deals with ctrl+c and esc for
 * every kind and only then hands the key to the open dialog; an Info dialog ignores every other
 * key. A Form keeps the focused field's text in one shared editor, so storeField must run before
 * the focus moves or the values are read, and loadField must run after. A Picker keeps every row
 * in all and rebuilds items through refilter whenever query changes; cursor always indexes items.
 * view sizes the box from the terminal width and the body's line count, then centres it.
 */
#include "ui/dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "ui/draw.hpp"
#include "ui/gallery.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

// Width of a form label column and the cells a field's value leaves for
// the box's edges and padding.
constexpr int kLabelCells = 14;
// A field's value gets boxWidth minus these cells, e.g. 58 cells in the widest box of 76.
constexpr int kFieldSlack = 18;
// Rows a page key moves the picker cursor.
constexpr int kPickerPage = 10;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A confirm message wrapped to n cells. Unlike the general word wrap, the
// blanks inside a line stay as written: messages align their values with
// runs of blanks, and a command shown for confirmation must read exactly as
// it will run. Only the blanks where a line is broken go.
std::vector<std::string> wrapMessage(std::string_view text, int n) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Trailing newlines were dropped first, so the output never ends in empty rows.
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.find_first_not_of(' ') == std::string_view::npos) {
      out.emplace_back();
    } else if (n < 5 || width(line) <= n) {
      // Below 5 cells no wrapping is tried, the same threshold as wrap in draw; a line that fits
      // is kept byte for byte.
      out.emplace_back(line);
    } else {
      std::string current;
      int cw = 0;
      size_t i = 0;
      while (i < line.size()) {
        // Each step takes one run of blanks and the word after it. With "ab  cd ef" and n = 5:
        // "ab" (2 cells), then the gap and "cd" would make 6 cells, so "ab" is closed; " ef" then
        // fits beside "cd", giving "ab" and "cd ef". The gap where a line breaks is dropped.
        const size_t gapEnd = std::min(line.find_first_not_of(' ', i), line.size());
        const std::string_view gap = line.substr(i, gapEnd - i);
        const size_t wordEnd = std::min(line.find(' ', gapEnd), line.size());
        const std::string_view word = line.substr(gapEnd, wordEnd - gapEnd);
        i = wordEnd;
        // An empty word only happens when the blanks reach the end of the line, so trailing blanks
        // are dropped.
        if (word.empty()) break;  // trailing blanks
        const int gw = static_cast<int>(gap.size());
        const int ww = width(word);
        // An empty current takes the word whatever its width, so a word wider than n gets a row of
        // its own. It also keeps a leading indent on the first row.
        if (!current.empty() && cw + gw + ww > n) {
          out.push_back(std::move(current));
          current.assign(word);
          cw = ww;
        } else {
          current += gap;
          current += word;
          cw += gw + ww;
        }
      }
      out.push_back(std::move(current));
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

}  // namespace

// The editor holds field 0 from the start, so typing works before any tab.
Form::Form(std::string t, std::vector<Field> f) : title(std::move(t)), fields(std::move(f)) { loadField(); }

Picker::Picker(std::string t, std::vector<PickerItem> rows) : title(std::move(t)), all(std::move(rows)) {
  refilter();
}

// Lists shorter than kSearchableRows take no filter, and typed keys are ignored in them.
bool Picker::searchable() const { return all.size() >= kSearchableRows; }

std::optional<PickerItem> Picker::selected() const {
  // cursor can be -1 after pgdown on an empty list, or past the end if items shrank.
  if (cursor < 0 || cursor >= static_cast<int>(items.size())) return std::nullopt;
  return items[static_cast<size_t>(cursor)];
}

void Picker::refilter() {
  // The match is a case-insensitive substring test over label, description and key joined with
  // blanks, so a query may span two of them, e.g. "web prod" matches label "web" with description
  // "prod".
  const std::string q = base::ToLower(base::TrimSpace(query));
  if (q.empty()) {
    items = all;
    const int n = static_cast<int>(items.size());
    // With no filter the cursor keeps its row and is only clamped to the last row; a filter always
    // puts it back on the first match.
    if (cursor >= n) cursor = n > 0 ? n - 1 : 0;
    return;
  }
  items.clear();
  for (const PickerItem& it : all) {
    if (base::ToLower(it.Label + " " + it.Desc + " " + it.Key).find(q) != std::string::npos) items.push_back(it);
  }
  cursor = 0;
}

Answer Picker::moved() const {
  if (const auto row = selected()) return answer::Moved{row->Key};
  return answer::None{};
}

void Form::loadField() {
  // Clearing comes first, so a focus outside the fields leaves an empty editor.
  editor.Clear();
  if (focus < 0 || focus >= static_cast<int>(fields.size())) return;
  const Field& f = fields[static_cast<size_t>(focus)];
  // The mask is set before the text, so a secret is never drawn unmasked.
  editor.mask = f.Mask;
  editor.Set(f.Value);
}

void Form::storeField() {
  if (focus < 0 || focus >= static_cast<int>(fields.size())) return;
  fields[static_cast<size_t>(focus)].Value = editor.Value();
}

void Form::nextField(int step) {
  storeField();
  if (fields.empty()) return;
  const int n = static_cast<int>(fields.size());
  focus = wrapIndex(wrapIndex(focus, n) + wrapIndex(step, n), n);
  loadField();
}

void Form::cycleOption(int step) {
  if (focus < 0 || focus >= static_cast<int>(fields.size())) return;
  Field& f = fields[static_cast<size_t>(focus)];
  // Left and right never reach the editor, so in a plain text field they do nothing.
  if (f.Options.empty()) return;
  const int n = static_cast<int>(f.Options.size());
  int i = 0;
  // The current value is matched case-insensitively; if no option matches, stepping counts from
  // the first option.
  for (int k = 0; k < n; ++k) {
    if (base::EqualFold(f.Options[static_cast<size_t>(k)], f.Value)) {
      i = k;
      break;
    }
  }
  f.Value = f.Options[static_cast<size_t>(wrapIndex(i + wrapIndex(step, n), n))];
  // Without this, the next storeField would write the editor's stale text back over the new
  // choice.
  editor.Set(f.Value);
}

std::vector<std::string> Form::values() {
  // The focused field's latest typing is saved into it before the values are read.
  storeField();
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const Field& f : fields) {
    // A secret is kept exactly as typed: blanks may be part of a password.
    out.emplace_back(f.Mask ? std::string_view(f.Value) : base::TrimSpace(f.Value));
  }
  return out;
}

Answer update(Modal& m, const term::Key& key) {
  const std::string& k = key.name;
  // ctrl+c is checked first, so it closes any kind, even a picker that has a filter.
  if (k == "ctrl+c") return answer::Closed{};
  if (k == "esc") {
    // The first esc clears a typed filter and leaves the picker open; a second esc cancels.
    if (auto* p = std::get_if<Picker>(&m); p != nullptr && p->searchable() && !p->query.empty()) {
      p->query.clear();
      p->refilter();
      return answer::None{};
    }
    return answer::Cancelled{};
  }
  return std::visit(
      [&](auto& d) -> Answer {
        // Info has no update of its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(d)>, Info>) {
          return answer::None{};
        } else {
          return d.update(key);
        }
      },
      m);
}

Answer Confirm::update(const term::Key& key) {
  const std::string low = base::ToLower(key.name);
  // The name is lowercased so a capital Y confirms too. Every other key, including n, leaves the
  // dialog open; only esc refuses.
  if (low == "y" || low == "enter") return answer::Confirmed{};
  return answer::None{};
}

Answer Form::update(const term::Key& key) {
  const std::string& k = key.name;
  if (k == "up" || k == "shift+tab") {
    nextField(-1);
  } else if (k == "down" || k == "tab") {
    nextField(1);
  } else if (k == "left") {
    cycleOption(-1);
  } else if (k == "right") {
    cycleOption(1);
  } else if (k == "enter") {
    err.clear();
    return answer::Submitted{values()};
  } else {
    // Every key not named above, typed text included, goes to the focused field's editor.
    editor.handleKey(key);
  }
  return answer::None{};
}

Answer Picker::update(const term::Key& key) {
  const std::string& k = key.name;
  // last is -1 when items is empty.
  const int last = static_cast<int>(items.size()) - 1;
  if (k == "up" || k == "ctrl+p") {
    if (cursor > 0) --cursor;
    return moved();
  }
  if (k == "down" || k == "ctrl+n") {
    if (cursor < last) ++cursor;
    return moved();
  }
  if (k == "pgup") {
    cursor = std::max(cursor - kPickerPage, 0);
    return moved();
  }
  if (k == "pgdown") {
    // On an empty list this leaves -1: no row is selected.
    cursor = std::min(cursor + kPickerPage, last);
    return moved();
  }
  if (k == "enter") {
    // enter with no selected row, as on an empty filtered list, closes the dialog without an
    // action.
    if (const auto row = selected()) return answer::Picked{row->Key};
    return answer::Closed{};
  }
  if (k == "backspace") {
    if (searchable() && !query.empty()) {
      dropLastRune(query);
      refilter();
    }
  } else if (k == " " || k == "space") {
    // Space comes under two key names; both add a blank to the filter.
    if (searchable()) {
      query += ' ';
      refilter();
    }
  } else if (const std::string typed = keyText(key); !typed.empty()) {
    // Any other key that yields text extends the filter, which is then applied again at once.
    if (searchable()) {
      query += typedText(key);
      refilter();
    }
  }
  return answer::None{};
}

std::string Confirm::body(const Theme& th, int boxWidth) const {
  std::string out;
  // Each line of the message is muted, then a blank row and the button row follow.
  for (const std::string& line : wrapMessage(message, boxWidth - 4)) out += th.muted(line) + "\n";
  out += "\n  " + th.inverse(" y " + button + " ") + "  " + th.muted("y or enter · esc cancels");
  return out;
}

std::string Form::body(const Theme& th, int boxWidth) const {
  std::string body;
  const int valueCells = boxWidth - kFieldSlack;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const bool focused = static_cast<int>(i) == focus;
    const std::string label = pad(f.Label, kLabelCells);
    body += focused ? th.strong(label) : th.muted(label);
    if (!f.Options.empty()) {
      // A choice field shows its value between arrows, inverse while it is focused.
      body += focused ? th.inverse(" ‹ " + oneLine(f.Value) + " › ") : th.text("‹ " + oneLine(f.Value) + " ›");
      body += '\n';
    } else if (focused) {
      // The focused field shows the live editor, because its Value is only updated when storeField
      // runs.
      body += editor.view(th, valueCells);
      body += '\n';
      if (!f.Hint.empty()) {
        body += std::string(kLabelCells, ' ');
        body += th.faint(f.Hint);
        body += '\n';
      }
    } else {
      // A secret shows a fixed eight dots whatever its length; an empty one shows nothing.
      const std::string shown = f.Mask && !f.Value.empty() ? std::string("••••••••") : f.Value;
      body += th.text(trunc(oneLine(shown), valueCells));
      body += '\n';
    }
  }
  body += '\n';
  // An error takes the place of the key line.
  body += err.empty() ? th.muted(" tab next · ↵ save · esc cancel") : th.danger(" ✗ " + err);
  return body;
}

std::string Picker::body(const Theme& th, int boxWidth, int height) const {
  std::string body;
  // The search line shows the query with an inverse blank as the cursor and a count such as "3 of
  // 20".
  if (searchable()) {
    body += "  " + th.strong("/") + " " + th.text(query) + th.inverse(" ") + "   " +
            th.faint(fmt::format("{} of {}", items.size(), all.size())) + "\n\n";
  }
  if (items.empty()) {
    body += "  " + th.muted("nothing matches") + "\n";
    return body;
  }
  // At height 30 a plain list shows min(30 - 8, 12) = 12 rows; at height 10 it still shows 4.
  // Theme previews get 6 to 18 rows.
  const int rows = preview ? clampInt(height - 6, 6, 18) : clampInt(height - 8, 4, 12);
  const auto [start, end] = listWindow(cursor, static_cast<int>(items.size()), rows);
  // At boxWidth 76 labels get 44 cells and descriptions 26; at 34 they get 10 and 18.
  const int labelCells = std::max(boxWidth - 32, 10);
  const int descCells = std::max(boxWidth - labelCells - 6, 4);
  const std::string& mark = style::ActiveGlyphs().Cursor;
  for (int i = start; i < end; ++i) {
    const PickerItem& it = items[static_cast<size_t>(i)];
    const bool sel = i == cursor;
    if (preview) {
      body += themeRow(th, it, sel ? RowMark::Cursor : RowMark::Plain, boxWidth - 2);
      continue;
    }
    if (sel) {
      // The selected row carries the cursor mark in inverse; other rows start with three blanks so
      // their labels line up with it.
      body += th.inverse(" " + mark + " " + pad(oneLine(it.Label), labelCells) + " ");
    } else {
      body += "   " + th.text(pad(oneLine(it.Label), labelCells));
    }
    body += " " + th.faint(trunc(oneLine(it.Desc), descCells)) + "\n";
  }
  return body;
}

const std::string& titleOf(const Modal& m) {
  return std::visit([](const auto& d) -> const std::string& { return d.title; }, m);
}

std::string view(const Modal& m, const Theme& th, int width, int height) {
  // The box is width - 8 cells wide, kept between 34 and 76: 76 at width 100, and 34 at width 40.
  const int boxWidth = clampInt(width - 8, 34, 76);
  const std::string body = std::visit(
      [&](const auto& d) -> std::string {
        using K = std::decay_t<decltype(d)>;
        // The text of an Info dialog is used as given, already styled by the caller.
        if constexpr (std::is_same_v<K, Info>) {
          return d.message;
        } else if constexpr (std::is_same_v<K, Picker>) {
          return d.body(th, boxWidth, height);
        } else {
          return d.body(th, boxWidth);
        }
      },
      m);
  // The box height counts both edges, so newlines + 4 leaves two inner rows beyond them. A body
  // with 3 newlines gets 7 rows, capped at height - 4.
  const int rows = std::min(static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 4, height - 4);
  return centerBlock(th.box(oneLine(titleOf(m)), "", body, boxWidth, rows, Focus::On), width, height);
}

}  // namespace trel::ui
