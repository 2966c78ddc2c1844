/*
 * Builds the errors that transports share and tells a normal end of stream from a failure.
 */
#include "sshx/transport.hpp"

namespace trel::sshx {

base::Error EndOfStream() { return base::Error("EOF", base::ErrorKind::kClosed); }

base::Error Canceled() { return base::Error("canceled", base::ErrorKind::kCanceled); }

base::Error WrapStop(std::string_view context, const base::Error& cause) {
  // Example: WrapStop("telnet h:23", Canceled()) gives "telnet h:23: canceled" of kind kCanceled,
  // where a plain Wrap would lose the kind.
  if (!cause.Is(base::ErrorKind::kCanceled)) return base::Error::Wrap(context, cause);
  return base::Error(std::string(context) + ": " + cause.text(), base::ErrorKind::kCanceled);
}

bool IsCleanEnd(const base::Error& err) {
  if (err.Is(base::ErrorKind::kClosed)) return true;
  // Errors that carry no kClosed kind are recognized by the text of a closed socket or file.
  const std::string& t = err.text();
  return t.find("use of closed network connection") != std::string::npos ||
         t.find("file already closed") != std::string::npos;
}

}  // namespace trel::sshx
