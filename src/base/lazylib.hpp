// A shared library opened on first use rather than at start-up. The
// interface and the status command run for hours or every minute without
// ever opening a device session; linking libssh and libcrypto outright
// would map, relocate and initialise them (and libssh's Kerberos
// dependencies) in every run.
#pragma once

#include <mutex>
#include <string>

namespace trel::base {

class LazyLib {
 public:
  explicit LazyLib(const char* soname) : soname_(soname) {}
  LazyLib(const LazyLib&) = delete;
  LazyLib& operator=(const LazyLib&) = delete;

  // The address of an exported symbol, opening the library the first
  // time; nullptr when the library or the symbol is missing.
  [[nodiscard]] void* Sym(const char* name);
  // Why the library did not open; empty while it opened or was not tried.
  [[nodiscard]] std::string Error();

 private:
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace trel::base

// Defines the C function NAME with the parameters PARAMS, calling the same
// function of LIB with ARGS; while LIB is missing it returns FAIL (empty
// for a void function). The compiler checks PARAMS against the library's
// own declaration.
#define TREL_LAZY_FORWARD(LIB, FAIL, RET, NAME, PARAMS, ARGS)                      \
  extern "C" RET NAME PARAMS {                                                     \
    using trelFn = RET(*) PARAMS;                                                  \
    static const trelFn trelF = reinterpret_cast<trelFn>(LIB.Sym(#NAME));          \
    if (trelF == nullptr) return FAIL;                                             \
    return trelF ARGS;                                                             \
  }
