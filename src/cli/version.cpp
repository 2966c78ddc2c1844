#include "cli/version.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"

#ifndef TREL_COMPILER
#if defined(__clang__)
#define TREL_COMPILER "clang++ " __clang_version__
#else
#define TREL_COMPILER "g++ " __VERSION__
#endif
#endif

namespace trel::cli {

std::string_view ToolchainText() { return TREL_COMPILER; }

std::string_view OSWord() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view ArchWord() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__i386__)
  return "386";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loong64";
#else
  return "unknown";
#endif
}

std::string VersionLine(std::string_view config_dir) {
  return fmt::format("tessarn-trel {} · {} {}/{} · config {} · icons {} · colour {}\n", kVersion,
                     ToolchainText(), OSWord(), ArchWord(), config_dir, style::ActiveGlyphsName(),
                     style::CurrentColorMode());
}

int CmdVersion(config::Store& store, const Words&, Io& io) {
  Print(io, VersionLine(store.Dir()));
  return 0;
}

}  // namespace trel::cli
