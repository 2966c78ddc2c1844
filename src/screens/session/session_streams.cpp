// The session screens' side of the streams: opening one for a screen,
// handing its lines and its end to the screen that owns it.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/context.hpp"
#include "sshx/reaped.hpp"
#include "app/streams.hpp"
#include "screens/session/session.hpp"

namespace trel::screens::session {

using tui::MsgPtr;
using tui::QueuedSession;
using tui::StreamOpen;
using tui::ToastKind;
using tui::settingsOf;

Cmd connectSession(Context& c, std::unique_ptr<SessionScreen>& term, const config::Device& dev) {
  const int lines = std::max(1, settingsOf(c).BufferLines);
  if (term) {
    // The stream still attached is closed and let go first, so nothing of
    // it reaches the screen now showing the new device.
    if (auto st = c.findStream(term->attached)) {
      st->owner.reset();
      if (st->sess) (void)st->sess->Close();
    }
    reset(*term, dev);
  } else {
    term = newSessionScreen(dev, lines);
  }
  StreamOpen open = tui::openStream(c, dev);
  term->pendingID = open.id;
  return std::move(open.cmd);
}

Cmd openShellSession(Context& c, std::unique_ptr<SessionScreen>& shell) {
  const config::Device dev = tui::localDevice();
  const std::string ph = "command — runs on this machine";
  if (shell) {
    if (shell->state == SessionState::kClosed || shell->state == SessionState::kError) {
      reset(*shell, dev);
      shell->local = true;
      shell->placeholder = ph;
      shell->in.placeholder = ph;
    }
  } else {
    shell = newSessionScreen(dev, std::max(1, settingsOf(c).BufferLines));
    shell->local = true;
    shell->placeholder = ph;
    shell->in.placeholder = ph;
  }
  // One shell at a time: none while one is attached or still opening.
  if (shell->attached != 0 || shell->pendingID != 0) return {};
  const int pw = tui::paneWidth(c);
  shell->banner = bannerRows(c, pw < 40 ? 32 : pw - 8);
  StreamOpen open = tui::openLocalStream(c);
  shell->pendingID = open.id;
  return std::move(open.cmd);
}

Cmd streamOpened(Context& c, const StreamOpenedMsg& m) {
  // The screen waiting for this open, if one still does.
  std::optional<ScreenID> ownerID;
  SessionScreen* owner = nullptr;
  for (ScreenID id : {ScreenID::Terminal, ScreenID::Shell}) {
    SessionScreen* s = screenOf(c, id);
    if (s != nullptr && s->pendingID == m.id) {
      ownerID = id;
      owner = s;
      break;
    }
  }
  if (m.err || !m.sess) {
    if (owner != nullptr) {
      owner->state = SessionState::kError;
      owner->errMsg = m.err ? m.err->text() : std::string("no session");
      owner->pendingID = 0;
    }
    return {};
  }
  std::shared_ptr<sshx::Session> sess = std::move(m.sess);
  auto st = std::make_shared<Stream>();
  st->id = m.id;
  st->dev = m.dev;
  try {
    // Its end joins its writer and its close: on the ending thread, whoever
    // lets go of it last (the stream record, a pump, a template's sender).
    st->sess = sshx::Reaped(std::make_unique<QueuedSession>(sess));
  } catch (const std::system_error& e) {
    // No thread for its writes: the session cannot be used. It is closed
    // on a worker (the close may wait for the peer), which holds its last
    // reference, and the screen says why.
    if (owner != nullptr) {
      owner->state = SessionState::kError;
      owner->errMsg = std::string("cannot start the session's writer: ") + e.what();
      owner->pendingID = 0;
    }
    c.setToast(std::string("cannot start the session's writer: ") + e.what(), ToastKind::Err);
    return Cmd::Run([sess = std::move(sess)](std::stop_token) mutable -> MsgPtr {
      (void)sess->Close();
      sess.reset();
      return nullptr;
    });
  }
  sess.reset();  // the queued session holds it now
  st->owner = ownerID;
  c.addStream(m.id, st);
  if (owner != nullptr) {
    attach(*owner, *st, c.now(), c.steadyNow());
  } else {
    // Nobody waits for it any more (left while connecting, or a newer open
    // took its place): it is closed at once and its pump sees the end.
    (void)st->sess->Close();
  }
  return tui::linePump(st->sess, m.id);
}

Cmd streamLines(Context& c, const StreamLinesMsg& m) {
  auto st = c.findStream(m.id);
  if (!st || !st->owner) return {};
  return takeLines(c, *st->owner, m);
}

Cmd takeLines(Context& c, ScreenID id, const StreamLinesMsg& m) {
  auto st = c.findStream(m.id);
  SessionScreen* s = screenOf(c, id);
  if (!st || st->owner != id || s == nullptr || s->attached != m.id) return {};
  return appendLines(c, *s, std::move(m.lines));
}

Cmd streamClosed(Context& c, const StreamClosedMsg& m) {
  auto st = c.findStream(m.id);
  if (!st) return {};
  st->closed = true;
  st->err = st->sess ? st->sess->Err() : std::nullopt;
  Cmd done;
  SessionScreen* owner = st->owner ? screenOf(c, *st->owner) : nullptr;
  if (owner != nullptr && owner->attached == m.id) done = detached(c, *owner, st->err);
  // The record goes; the session, reaped, ends off the loop.
  c.dropStream(m.id);
  return done;
}

}  // namespace trel::screens::session
