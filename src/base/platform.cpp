/*
 * Builds the version line's platform words from the compiler's and the target's predefined macros.
 * Each choice is fixed at compile time, so every call returns the same text for the whole run.
 */
#include "base/platform.hpp"

#include <fmt/format.h>

namespace trel::base {

std::string Toolchain() {
#if defined(__clang__)
  // Clang also defines __GNUC__, so it is tested first; otherwise a clang build would report
  // itself as g++.
  return fmt::format("clang++ {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "c++";
#endif
}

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

// For example, "g++ 12.2.0 linux/amd64".
std::string PlatformText() { return fmt::format("{} {}/{}", Toolchain(), OSWord(), ArchWord()); }

}  // namespace trel::base
