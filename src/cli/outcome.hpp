// The outcome of one command run on a device, as exec and template runs
// print and record it.
#pragma once

#include <string>

#include "base/result.hpp"
#include "cli/commands.hpp"
#include "config/store.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"

namespace trel::cli {

// "→ NAME · ADDR\n$ COMMAND\n", the output without its trailing line feeds
// (and a newline when anything is left), then "[STATUS · DURATION]\n". The
// output is written as the device sent it: scripts read it from here.
std::string formatResult(const config::Device& device, const std::string& command,
                         const sshx::ExecResult& result);
void printResult(Io& io, const config::Device& device, const std::string& command,
                 const sshx::ExecResult& result);

// The line of `test`: "✓ NAME (ADDR): MESSAGE\n", or "✗ NAME (ADDR): ERROR\n"
// for a failure. Message and error carry what the peer sent, so they are
// shown without control characters, like the stored name and address.
std::string formatTestOutcome(const config::Device& device, const base::Result<std::string>& outcome);

// One compact JSON line: command, device, durationMs, host, output, status.
void printResultJSON(Io& io, const config::Device& device, const std::string& command,
                     const sshx::ExecResult& result);

// Adds the history entry of one outcome (the exit code is not recorded);
// a failure to record is ignored, as the outcome is already printed.
void recordResult(config::Store& store, const config::Device& device, const std::string& command,
                  const std::string& source, const sshx::ExecResult& result);

}  // namespace trel::cli
