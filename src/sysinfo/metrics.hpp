// The metrics log: one compact JSON object per sample and line, appended
// for outside tools to chart the host; never read back by the program.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "sysinfo/snapshot.hpp"

namespace trel::sysinfo {

// Appends the line of the snapshot to the file at path, creating missing
// directories (0700) and the file (0600). The line goes out in one
// append-mode write, so lines of several writers never interleave. An
// empty path or a null snapshot does nothing.
[[nodiscard]] base::Status AppendMetricsLog(const std::string& path, const Snapshot* snap);

// The JSON object of one line, without its line feed.
[[nodiscard]] std::string metricLine(const Snapshot& snap);

// The two forms of a snapshot's disk, interface and process objects: the
// status report's figures as they are, or the metrics log's with rates and
// percentages rounded to cents and the byte counters and resident memory
// added.
enum class SampleJSON { kStatus, kMetrics };

// One array of objects each, written after the caller's key: every disk,
// every interface, the first five processes.
void writeDisks(base::JsonWriter& w, const std::vector<Disk>& disks, SampleJSON form);
void writeNets(base::JsonWriter& w, const std::vector<NetIface>& nets, SampleJSON form);
void writeTopProcs(base::JsonWriter& w, const std::vector<Proc>& procs, SampleJSON form);
// Processes in either form: the first five of the list.
inline constexpr size_t kReportedProcs = 5;

}  // namespace trel::sysinfo
