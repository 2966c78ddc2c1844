// Whose server listens on a port: a port picked free can be taken by a
// parallel test's server before ours binds it, and then something answers
// there, but not ours. Header-only, as the benchmarks compile the sshd
// harness on its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace trel::testing {

// True when the socket listening on the port (on 127.0.0.1 or every
// address) is held by a process of the group `pgid`.
inline bool ListenerInGroup(int port, pid_t pgid) {
  // The inodes of the sockets listening on the port (state 0A), on
  // 127.0.0.1 or on every address.
  std::set<std::string> inodes;
  {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      ss >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) inodes.insert(inode);
    }
  }
  if (inodes.empty()) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (found) break;
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A plain read: a process that ends meanwhile fails it (ESRCH), where
    // a stream iterator would throw out of the scan and leave /proc open.
    std::string stat;
    {
      const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[512];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) stat.append(buf, static_cast<size_t>(n));
      close(fd);
    }
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group != pgid) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (dirent* f = readdir(fds)) {
      char target[64] = {};
      const std::string link = fdDir + "/" + f->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<size_t>(n));
      if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9)) > 0) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace trel::testing
