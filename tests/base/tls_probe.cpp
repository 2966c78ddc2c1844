// A library with thread-local storage of its own, opened by the lazy-library
// test as the program opens libssh: each thread that calls it gets a
// dynamic TLS block of 16 bytes, made by malloc.
extern "C" void* trel_tls_probe();

extern "C" void* trel_tls_probe() {
  static thread_local long slot[2];
  return slot;
}
