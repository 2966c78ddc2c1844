#include "sshx/ssh.hpp"

namespace trel::sshx {

base::Result<std::unique_ptr<SSHClient>> DialSSH(const config::Device& device,
                                                 std::chrono::nanoseconds /*timeout*/) {
  return base::Errorf("ssh {}: not available yet", device.Addr());
}

}  // namespace trel::sshx
