// IPv4 addressing of an interface on the monitored host: DHCP, or a static
// address with gateway and DNS servers, set on its NetworkManager profile.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sysinfo/target.hpp"
#include "sysinfo/wifi.hpp"

namespace trel::sysinfo {

struct IPv4Request {
  std::string Iface;
  std::string Method;   // "auto" or "manual"
  std::string Address;  // dotted address, optionally "/prefix" (manual)
  std::string Gateway;  // optional (manual)
  std::string DNS;      // comma separated, blank items allowed (manual)

  [[nodiscard]] base::Status Valid() const;
};

// A dotted IPv4 address (each part 0-255 without leading zeros), with a
// "/prefix" of 1-32 only when `allow_prefix`.
[[nodiscard]] base::Status ValidIPv4(std::string_view text, bool allow_prefix);

// A time-out that is not positive means 40 s.
[[nodiscard]] ActionOutcome SetIPv4(const Target& target, const IPv4Request& req, const std::string& sudo_password,
                                    std::chrono::nanoseconds timeout, std::stop_token stop = {});

}  // namespace trel::sysinfo
