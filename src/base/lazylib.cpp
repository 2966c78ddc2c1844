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
