#pragma once
// The full-screen interface on the real terminal.

#include <memory>

#include "base/result.hpp"
#include "config/store.hpp"

namespace trel::tui {

// The interface for the open store, held by its jobs as well: refuses when
// standard input is not a terminal.
[[nodiscard]] base::Status Run(std::shared_ptr<config::Store> store);

}  // namespace trel::tui
