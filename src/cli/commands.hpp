// The sub-commands of the command line. Each takes the open store, the words
// after its command word and the process's streams, and returns the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "config/store.hpp"

namespace trel::cli {

// The streams a command talks to (stdin/stdout/stderr in the program).
struct Io {
  FILE* in = stdin;
  FILE* out = stdout;
  FILE* err = stderr;
  // The errno of the first failed write or flush of `out`; 0 while none
  // failed. Print writes nothing more once it is set.
  int out_errno = 0;
};

using Words = std::vector<std::string>;

int CmdDevices(config::Store& store, const Words& words, Io& io);
int CmdTemplate(config::Store& store, const Words& words, Io& io);
int CmdHistory(config::Store& store, const Words& words, Io& io);
int CmdExec(config::Store& store, const Words& words, Io& io);
int CmdTest(config::Store& store, const Words& words, Io& io);
int CmdStatus(config::Store& store, const Words& words, Io& io);
int CmdPower(config::Store& store, const Words& words, Io& io);
int CmdServices(config::Store& store, const Words& words, Io& io);
int CmdTools(config::Store& store, const Words& words, Io& io);
int CmdNet(config::Store& store, const Words& words, Io& io);
int CmdDoctor(config::Store& store, const Words& words, Io& io);
int CmdFrame(config::Store& store, const Words& words, Io& io);
int CmdBench(config::Store& store, const Words& words, Io& io);
int CmdSelfTest(config::Store& store, const Words& words, Io& io);
int CmdVersion(config::Store& store, const Words& words, Io& io);
int CmdHelp(config::Store& store, const Words& words, Io& io);

// The program's entry: global flags, store, glyphs and colours, dispatch.
int Main(int argc, char** argv);

}  // namespace trel::cli
