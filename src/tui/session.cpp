#include "tui/session.hpp"

#include <algorithm>

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

std::string terminalView(const App& app, int w, int h) {
  if (!app.sess) return placeholderBox(app, "Terminal", w, h, "No session yet — pick a device and press ↵.");
  return placeholderBox(app, "Terminal", w, h);
}

std::string shellView(const App& app, int w, int h) {
  if (!app.shell) return placeholderBox(app, "Shell", w, h, "Starting the local shell…");
  return placeholderBox(app, "Shell", w, h);
}

// The session keys, the scroll-back and the hand-over come with the session
// screen work; until then every key goes on to the global keys.
std::pair<Cmd, bool> sessionKey(App&, sessionScreen&, const KeyMsg&) { return {Cmd{}, false}; }

std::string sessionHint(const sessionScreen&) { return {}; }

Cmd handOverTerminal(App&) { return {}; }

int sessionLines(const sessionScreen& s) { return s.output ? s.output->len() : 0; }

void appendLines(sessionScreen& s, const std::vector<sshx::Line>& lines) {
  if (!s.output) s.output = newRing(std::max(1, s.maxLines));
  for (const auto& l : lines) s.output->push(l);
}

void resizeSession(sessionScreen& s, int lines) {
  s.maxLines = lines;
  if (s.output) s.output->resize(lines);
}

}  // namespace trel::tui
