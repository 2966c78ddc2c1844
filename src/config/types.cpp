#include "config/types.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trel::config {

const HistoryList::List& HistoryList::none() {
  static const List empty;
  return empty;
}

HistoryList::List& HistoryList::Edit() {
  if (!list_) {
    list_ = std::make_shared<List>();
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<List>(*list_);
  }
  return *list_;
}

Settings DefaultSettings() { return Settings{}; }

bool IsSSH(std::string_view protocol) { return protocol.empty() || protocol == "ssh"; }

int DefaultPort(const std::string& protocol) {
  if (protocol == "telnet" || protocol == "raw") return 23;
  if (protocol == "rlogin") return 513;
  return 22;
}

std::string Device::Addr() const {
  const int port = Port == 0 ? DefaultPort(Protocol) : Port;
  // An IPv6 literal needs brackets, or its colons run into the port's.
  if (Host.find(':') != std::string::npos && Host.front() != '[') {
    return fmt::format("[{}]:{}", Host, port);
  }
  return fmt::format("{}:{}", Host, port);
}

std::string Masked(const std::string& secret) {
  if (secret.empty()) return "—";
  return "••••••••";
}

}  // namespace trel::config
