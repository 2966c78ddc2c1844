// Component sshx.
namespace trel::sshx {}
