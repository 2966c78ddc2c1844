#include "base/lazylib.hpp"

#include <dlfcn.h>

namespace trel::base {

void* LazyLib::Sym(const char* name) {
  std::call_once(once_, [this] {
    // RTLD_LOCAL: its symbols serve our forwarders only, never another
    // library's lookups.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* e = ::dlerror();
      error_ = e != nullptr ? e : soname_;
    }
  });
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

std::string LazyLib::Error() {
  (void)Sym("");
  return error_;
}

}  // namespace trel::base

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

// The sanitizer build only. Its runtime (GCC 12, LLVM before 17) notes the
// dynamic TLS block each thread gets for a library opened here, and takes
// a block that happens to start 16 bytes into a page for one carrying a
// header glibc dropped in 2.25: it reads its own allocator's chunk header
// as that block's address and length, and the leak scan at exit then
// reads an unmapped address and dies ("Tracer caught signal 11") after a
// run that passed (google/sanitizers#1322). Without the notes nothing is
// lost: such a block is heap memory reached from the thread's own TLS, so
// the scan still sees every pointer it holds. ASAN_OPTIONS still override.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
