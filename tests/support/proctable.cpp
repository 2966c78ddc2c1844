/*
 * Scans /proc to find processes by parent, by session or by exact command line, and polls until a
 * process or a whole session is gone. Each process's stat line is parsed into pid, parent,
 * session, name and state. The session and name queries filter one fresh scan per call, so a
 * result reflects only the moment of that scan.
 */
#include "support/proctable.hpp"

#include <dirent.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace trel::testing {
namespace {

struct proc {
  pid_t pid = 0, ppid = 0, sid = 0;
  std::string comm;
  char state = '?';
};

std::vector<proc> processes() {
  std::vector<proc> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    const size_t close = stat.rfind(')');  // the name may hold blanks and parentheses
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const size_t open = stat.find('(');
    proc p;
    p.pid = std::atoi(e->d_name);
    if (open != std::string::npos && open < close) p.comm = stat.substr(open + 1, close - open - 1);
    // After ") " come the state letter, the parent pid, the process group and the session id; the
    // group is read only to step past it.
    std::istringstream rest(stat.substr(close + 2));
    long pgrp = 0;
    rest >> p.state >> p.ppid >> pgrp >> p.sid;
    out.push_back(p);
  }
  ::closedir(d);
  return out;
}

}  // namespace

pid_t ChildSession(pid_t parent, std::string_view comm) {
  for (const proc& p : processes()) {
    // A session leader's session id equals its own pid.
    if (p.ppid == parent && p.sid == p.pid && p.comm == comm) return p.pid;
  }
  return 0;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> out;
  for (const proc& p : processes()) {
    if (p.sid == sid && p.state != 'Z') out.push_back(p.pid);
  }
  return out;
}

bool SessionGoneWithin(pid_t sid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!SessionMembers(sid).empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  const size_t close = stat.rfind(')');
  // The byte two past the last ')' is the state letter; 'Z' marks a zombie.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

MarkedSleep UniqueSleep(int seconds) {
  // For 427 seconds in process 1234 the argument is "427.1234", which sleep takes as a fractional
  // count.
  const std::string arg = std::to_string(seconds) + "." + std::to_string(getpid());
  // The kernel's cmdline file ends each argument with a NUL, so the second form is "sleep", NUL,
  // "427.1234", NUL.
  return {"sleep " + arg, std::string("sleep") + '\0' + arg + '\0'};
}

bool ProcessRunning(const std::string& argv) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // Plain reads: a process may end while its file is read.
    int fd = open((std::string("/proc/") + e->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmd;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) cmd.append(buf, static_cast<size_t>(n));
    close(fd);
    // Only an exact byte match counts, so a longer command line holding the same words does not.
    if (cmd == argv) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace trel::testing
