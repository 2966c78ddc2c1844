#pragma once
// The session screens: the Terminal screen for device sessions and the Shell
// screen for the local shell share one state and one set of keys.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/types.hpp"
#include "sshx/types.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/ring.hpp"

namespace trel::tui {

class App;

struct sessionScreen {
  config::Device dev;
  streamID attached = 0;   // the attached stream, 0 when none
  streamID pendingID = 0;  // the stream being opened for this screen, 0 when none
  bool local = false;      // the Shell screen
  std::string placeholder;
  std::string state;  // "connecting", "connected", "closed" or "error"
  std::string errMsg;
  std::shared_ptr<ring> output;  // the scroll-back
  int maxLines = 0;     // the scroll-back setting the ring was sized with
  int scroll = 0;       // lines scrolled back from the newest, 0 = live
  bool searching = false;  // the scroll-back search line is open
};

// The Terminal screen: the placeholder box while there is no session.
[[nodiscard]] std::string terminalView(const App& app, int w, int h);
// The Shell screen: the placeholder box until the shell starts.
[[nodiscard]] std::string shellView(const App& app, int w, int h);
// The session screen's own keys; the command and whether it used the key.
[[nodiscard]] std::pair<Cmd, bool> sessionKey(App& app, sessionScreen& s, const KeyMsg& key);
// The status-line hint of a session screen.
[[nodiscard]] std::string sessionHint(const sessionScreen& s);
// ctrl+x on the Shell screen: the terminal handed to a full shell.
[[nodiscard]] Cmd handOverTerminal(App& app);
// Lines held in the scroll-back.
[[nodiscard]] int sessionLines(const sessionScreen& s);
// A batch of received lines into the scroll-back.
void appendLines(sessionScreen& s, const std::vector<sshx::Line>& lines);
// New scroll-back size after a settings change.
void resizeSession(sessionScreen& s, int lines);

}  // namespace trel::tui
