// libcrypto, opened on first use (see base/lazylib.hpp): the functions this
// program calls, each forwarded to the library. Without the library every
// call fails as libcrypto's own calls fail, and ERR_get_error reports
// nothing more.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/lazylib.hpp"

namespace {
// The shared library handle each forward below names first. The second macro argument is what a
// forward gives back when the library cannot be used: 0 for the int and unsigned long functions,
// the value these OpenSSL calls use to report failure; nullptr for those returning a context or a
// cipher; nothing for the void ones. ERR_get_error giving 0 reads as an empty error queue, so
// cryptoError in the secrets code then reports only its own label.
trel::base::LazyLib libcrypto("libcrypto.so.3");
}  // namespace

// clang-format off
TREL_LAZY_FORWARD(libcrypto, 0, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
TREL_LAZY_FORWARD(libcrypto, , void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
TREL_LAZY_FORWARD(libcrypto, 0, unsigned long, ERR_get_error, (void), ())
TREL_LAZY_FORWARD(libcrypto, , void, ERR_clear_error, (void), ())
TREL_LAZY_FORWARD(libcrypto, , void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
TREL_LAZY_FORWARD(libcrypto, nullptr, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
TREL_LAZY_FORWARD(libcrypto, , void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX* c), (c))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr))
TREL_LAZY_FORWARD(libcrypto, nullptr, const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_EncryptInit_ex, (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv), (ctx, cipher, impl, key, iv))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_EncryptUpdate, (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl), (ctx, out, outl, in, inl))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl), (ctx, out, outl))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_DecryptInit_ex, (EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key, const unsigned char* iv), (ctx, cipher, impl, key, iv))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_DecryptUpdate, (EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl), (ctx, out, outl, in, inl))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl), (ctx, outm, outl))
TREL_LAZY_FORWARD(libcrypto, 0, int, EVP_EncodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
// clang-format on
