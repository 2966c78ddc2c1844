// The collector's report of this machine, made in-process: /proc, /sys,
// statvfs, netlink and utmp are read directly, so a sample starts no child
// on an ordinary host. Only what a program alone answers (the board
// firmware, a wireless link without a speed, systemd) runs, as the very
// pieces of the collector script; where the mount table holds a network or
// FUSE filesystem, whose statvfs may hang, df runs as the script runs it.
// The report is the script's text, line for line, so one parser reads
// both.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/collect.hpp"

namespace trel::sysinfo {

// The report, or an error of kind kCanceled at a stop (no output). A
// program still running when its share of the time-out is over is ended
// and its part of the report is missing; the rest is there.
[[nodiscard]] ScriptOutput collectLocal(std::chrono::nanoseconds timeout, std::stop_token stop = {});

// The sessions of the utmp file at utmpPath that who lists: user processes
// that still run, each "user terminal date time" in the local zone.
[[nodiscard]] std::vector<std::string> sessionLines(const std::string& utmpPath);

}  // namespace trel::sysinfo
