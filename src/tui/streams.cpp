#include "tui/streams.hpp"

#include "tui/app.hpp"

namespace trel::tui {

// Opening, pumping and resizing sessions come with the session work; nothing
// in this build opens a stream, so a session that arrives is closed at once.
Cmd streamOpened(App&, const streamOpenedMsg& m) {
  if (m.sess) (void)m.sess->Close();
  return {};
}

Cmd streamLines(App&, const streamLinesMsg&) { return {}; }

void streamClosed(App& app, const streamClosedMsg& m) { app.streams.erase(m.id); }

void resizeStreams(App&) {}

Cmd connectDevice(App&, const config::Device&) { return {}; }

Cmd openShell(App& app) {
  setScreen(app, screenID::Shell);
  return {};
}

}  // namespace trel::tui
