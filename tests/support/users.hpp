// Test users on this machine, created when missing, passwords (re)set.
#pragma once

#include <string>

#include "base/result.hpp"

namespace trel::testing {

// Creates the user (home directory, /bin/sh) when missing and sets its
// password, under a lock every test program shares: parallel useradd runs
// would fight over /etc/passwd.
[[nodiscard]] base::Status EnsureUser(const std::string& name, const std::string& password);

}  // namespace trel::testing
