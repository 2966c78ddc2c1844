/*
 * Normalises the options, parses the device's protocol and hands off to that protocol's opener.
 */
#include "sshx/session.hpp"

#include <string>
#include <utility>

#include "sshx/defaults.hpp"
#include "sshx/rlogin.hpp"
#include "sshx/ssh.hpp"
#include "sshx/telnet.hpp"

namespace trel::sshx {

Options DefaultOptions() { return Options{}; }

base::Result<std::unique_ptr<Session>> Open(const config::Device& device, Options options,
                                            std::stop_token stop) {
  if (options.Cols < 1) options.Cols = kDefaultCols;
  if (options.Rows < 1) options.Rows = kDefaultRows;
  options.DialTimout = OrDefault(options.DialTimout, kDialLimit);
  // A protocol that fails to parse returns its error before any dial.
  const base::Result<config::Proto> proto = config::ParseProto(device.Protocol);
  if (!proto.ok()) return proto.error();
  switch (*proto) {
    case config::Proto::SSH:
      return openSSH(device, options, stop);
    case config::Proto::Telnet:
      return openTelnet(device, options, stop);
    case config::Proto::Rlogin:
      return openRlogin(device, options, stop);
    // Raw leaves the switch and opens like any unlisted case would.
    case config::Proto::Raw:
      break;
  }
  return openRaw(device, options, stop);
}

}  // namespace trel::sshx
