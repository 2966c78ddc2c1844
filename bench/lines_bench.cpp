// Line assembly of device output: splitting chunks into lines, stripping
// escapes and parsing styled runs, as a session's assembler does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "base/time.hpp"
#include "sshx/defaults.hpp"
#include "sshx/lines.hpp"

namespace {

// About 8 KiB of switch output, one read's worth: plain lines, coloured
// lines, tabs and CR LF endings.
std::string deviceChunk() {
  std::string chunk;
  int i = 0;
  while (chunk.size() < 8192 - 128) {
    switch (i % 4) {
      case 0:
        chunk += "GigabitEthernet1/0/" + std::to_string(i % 48) +
                 " is up, line protocol is up (connected)\r\n";
        break;
      case 1:
        chunk += "  \x1b[32m5 minute input rate 1000 bits/sec\x1b[0m, 2 packets/sec\r\n";
        break;
      case 2:
        chunk += "Vlan" + std::to_string(i) + "\tup\tup\t10.0.0." + std::to_string(i % 250) + "\r\n";
        break;
      default:
        chunk += "\x1b[1;31m% Port-security violation\x1b[0m on Gi1/0/" + std::to_string(i % 48) + "\r\n";
    }
    ++i;
  }
  return chunk;
}

// A read's worth of `seq` output through a pty: short lines, no escapes.
std::string seqChunk() {
  std::string chunk;
  for (int i = 400000; chunk.size() < 8192 - 16; ++i) chunk += std::to_string(i) + "\r\n";
  return chunk;
}

void assemble(benchmark::State& state, const std::string& chunk) {
  trel::sshx::LineSplitter split;
  std::vector<std::string> texts;
  std::vector<trel::sshx::Line> batch;
  int64_t lines = 0;
  for (auto _ : state) {
    texts.clear();
    batch.clear();
    split.splitLines(chunk, texts);
    const trel::base::Time at = trel::base::Now();
    for (const auto& t : texts) batch.push_back(trel::sshx::makeLine(t, at));
    lines += static_cast<int64_t>(batch.size());
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(lines);
  state.counters["bytes_per_line"] =
      static_cast<double>(chunk.size()) / static_cast<double>(texts.empty() ? 1 : texts.size());
}

void BM_AssembleLines(benchmark::State& state) { assemble(state, deviceChunk()); }
BENCHMARK(BM_AssembleLines);

void BM_AssembleSeqLines(benchmark::State& state) { assemble(state, seqChunk()); }
BENCHMARK(BM_AssembleSeqLines);

// The scan for the end of a line over plain text: a read's worth of long
// lines without controls (a configuration dump, a log), bytes per second.
void BM_ScanPlainText(benchmark::State& state) {
  std::string chunk;
  for (int i = 0; chunk.size() < 8192 - 256; ++i) {
    chunk += "interface GigabitEthernet1/0/" + std::to_string(i % 48) + " description uplink to the core";
    chunk += std::string(200 - chunk.size() % 256 % 200, 'x') + "\n";
  }
  trel::sshx::LineSplitter split;
  std::vector<std::string> texts;
  for (auto _ : state) {
    texts.clear();
    split.splitLines(chunk, texts);
    benchmark::DoNotOptimize(texts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_ScanPlainText);

// What the session's reader runs per read: the assembler's Chunk, whose
// batch goes out at once past kBatchNow lines.
void chunks(benchmark::State& state, const std::string& chunk) {
  trel::sshx::LineAssembler as(std::chrono::steady_clock::now());
  std::vector<trel::sshx::Line> out;
  int64_t lines = 0;
  for (auto _ : state) {
    out.clear();
    as.Chunk(chunk, trel::base::Now(), out);
    lines += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(lines);
}

void BM_AssemblerChunkSeq(benchmark::State& state) { chunks(state, seqChunk()); }
BENCHMARK(BM_AssemblerChunkSeq);

void BM_AssemblerChunkDevice(benchmark::State& state) { chunks(state, deviceChunk()); }
BENCHMARK(BM_AssemblerChunkDevice);

// A read's lines through the session's line queue: put in by the reader
// under one lock, taken by the loop's pump in batches of at most 512.
void BM_LineQueueHandOff(benchmark::State& state) {
  trel::sshx::LineAssembler as(std::chrono::steady_clock::now());
  std::vector<trel::sshx::Line> lines;
  as.Chunk(seqChunk(), trel::base::Now(), lines);
  trel::base::Chan<trel::sshx::Line> q(trel::sshx::kLineQueue);
  std::vector<trel::sshx::Line> in, taken;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    in = lines;  // the reader's batch, made afresh outside the timing
    state.ResumeTiming();
    q.SendAllDropOldest(in, [](const trel::sshx::Line&, trel::sshx::Line&) {});
    in.clear();
    for (;;) {
      taken.clear();
      if (q.TryRecvSome(taken, 512) == 0) break;
      n += static_cast<int64_t>(taken.size());
    }
    benchmark::DoNotOptimize(taken.data());
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_LineQueueHandOff);

}  // namespace
