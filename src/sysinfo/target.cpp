/*
 * Tells monitorable devices apart and single-quotes text for sh, so it's becomes 'it'\''s'.
 */
#include "sysinfo/target.hpp"

#include "sshx/exec.hpp"

namespace trel::sysinfo {

bool Monitorable(const config::Device& d) { return sshx::UsesExecChannel(d); }

std::string shellQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace trel::sysinfo
