#include "root/run.hpp"

#include <unistd.h>

#include "app/program.hpp"
#include "app/streams.hpp"
#include "root/app.hpp"

namespace trel::tui {

void App::FrameShown() { frameShown(*this); }

void App::CloseSessions() { closeStreams(ctx_); }

base::Status Run(std::shared_ptr<config::Store> store) {
  // newApp applies the settings (the glyph set among them) from the
  // context, as every later change does. The frames read the history on
  // the loop: the workers that read the file decode it.
  store->DecodeHistoryOnRead();
  std::unique_ptr<App> app = newApp(std::move(store));
  return RunProgram(*app, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace trel::tui
