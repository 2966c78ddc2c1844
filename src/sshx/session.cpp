#include "sshx/session.hpp"

#include <string>
#include <utility>

#include "base/quote.hpp"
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
  const std::string& proto = device.Protocol;
  if (config::IsSSH(proto)) return openSSH(device, options, stop);
  if (proto == "telnet") return openTelnet(device, options, stop);
  if (proto == "rlogin") return openRlogin(device, options, stop);
  if (proto == "raw") return openRaw(device, options, stop);
  return base::Errorf("unsupported protocol {}", base::Quote(proto));
}

}  // namespace trel::sshx
