/*
 * Seals and opens stored secrets with AES-256-GCM, and loads or makes the key they are sealed
 * under. loadOrCreateKey reads the key file without the directory lock and takes the lock only to
 * make a missing key, reading the file again under it. Sealing puts nonce, ciphertext and tag in
 * one buffer and Base64-encodes it after the prefix. Opening undoes that layout and returns
 * plaintext only once the tag checks out. Each OpenSSL failure becomes an error through
 * cryptoError, which clears the queue.
 */
#include "config/secrets.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "config/base64.hpp"
#include "config/defaults.hpp"
#include "config/files.hpp"
#include "config/paths.hpp"

namespace trel::config {

namespace {

// Only values starting with this are treated as sealed; openSecret passes anything else through as
// plain text.
constexpr std::string_view kPrefix = "enc:";
// Authenticated but not encrypted: both sides feed these same bytes, so a value sealed with other
// additional data fails authentication.
constexpr unsigned char kAAD[] = {'v', '1'};

// Frees the context on every early return of seal and open.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The OpenSSL error queue's latest entry as text (and the queue cleared).
base::Error cryptoError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // An empty queue leaves just the caller's label.
  if (code == 0) return base::Errorf("{}", what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Errorf("{}: {}", what, buf);
}

base::Status randomBytes(uint8_t* out, size_t n) {
  // RAND_bytes returns 1 only on success; any other result becomes an error.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) return cryptoError("read random bytes");
  return {};
}

// The one error of a failed authentication: nothing about the bytes leaks.
base::Error authFailed() { return base::Error("cipher: message authentication failed"); }

}  // namespace

namespace {

// The key of the key file at path; nullopt when the file is missing or empty
// and a new key is due, `exists` telling which of the two.
base::Result<std::optional<Key>> readKey(const std::string& path, bool& exists) {
  // exists is set only once the read has succeeded, so an error return leaves it false.
  exists = false;
  base::Result<HeldFile> file = ReadHeldFile(path, kMaxKeyFileBytes);
  if (!file.ok()) {
    if (file.error().Is(base::ErrorKind::kNotExist)) return std::optional<Key>();
    return file.error();
  }
  exists = true;
  // The owner and mode check comes before the content is used, and it applies to an empty file
  // too.
  TREL_RETURN_IF_ERROR(CheckKeyFile(file->fd.get(), path));
  if (file->bytes.empty()) return std::optional<Key>();
  base::Result<std::vector<uint8_t>> raw = DecodeBase64(base::TrimSpace(file->bytes));
  // Bad Base64 and any decoded length other than the key's are refused the same way.
  if (!raw.ok() || raw->size() != Key{}.size()) {
    return base::Errorf("{} is unreadable; remove the file to regenerate secrets", path);
  }
  Key key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return std::optional<Key>(key);
}

}  // namespace

base::Result<Key> loadOrCreateKey(const std::string& dir, const LockWait& wait) {
  const std::string path = JoinPath(dir, kKeyFileName);
  // A key once made never changes, so reading it needs no lock: a start
  // beside a stopped or slow save goes ahead.
  bool exists = false;
  TREL_ASSIGN_OR_RETURN(std::optional<Key> found, readKey(path, exists));
  if (found) return *found;
  // Made under the lock, and looked for again under it, so that two first
  // starts at once cannot each make a key of their own.
  TREL_ASSIGN_OR_RETURN(DirLock lock, DirLock::Acquire(dir, wait));
  TREL_ASSIGN_OR_RETURN(found, readKey(path, exists));
  if (found) return *found;
  Key key{};
  TREL_RETURN_IF_ERROR(randomBytes(key.data(), key.size()));
  const std::string encoded = EncodeBase64(key.data(), key.size());
  // exists comes from the second read: an existing empty key file is rewritten, and a missing one
  // is created exclusively.
  TREL_RETURN_IF_ERROR(WriteNewFile(lock, dir, std::string(kKeyFileName), encoded, /*truncate_existing=*/exists));
  return key;
}

base::Result<std::string> sealSecretWithNonce(const Key& key, const Nonce& nonce,
                                              std::string_view secret) {
  // An empty secret stays empty, which openSecret returns unchanged.
  if (secret.empty()) return std::string();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return cryptoError("new cipher");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    return cryptoError("new cipher");
  }
  // The layout is nonce | ciphertext | tag. GCM output is as long as its input, so a 5-byte secret
  // needs 12 + 5 + 16 = 33 bytes.
  std::vector<uint8_t> buf(kNonceSize + secret.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), buf.begin());
  int n = 0;
  // A null output buffer feeds kAAD as additional data only; it must come before the plaintext.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, kAAD, sizeof kAAD) != 1) return cryptoError("seal");
  uint8_t* ct = buf.data() + kNonceSize;
  if (EVP_EncryptUpdate(ctx.get(), ct, &n, reinterpret_cast<const uint8_t*>(secret.data()),
                        static_cast<int>(secret.size())) != 1) {
    return cryptoError("seal");
  }
  int tail = 0;
  // GCM adds no padding, so Final writes nothing (tail stays 0) and ct + n is the end of the
  // ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), ct + n, &tail) != 1) return cryptoError("seal");
  // The tag goes right after the ciphertext at ct + secret.size(), filling the buffer exactly.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          ct + secret.size()) != 1) {
    return cryptoError("seal");
  }
  std::string out(kPrefix);
  out += EncodeBase64(buf);
  return out;
}

base::Result<std::string> sealSecret(const Key& key, std::string_view secret) {
  if (secret.empty()) return std::string();
  Nonce nonce{};
  TREL_RETURN_IF_ERROR(randomBytes(nonce.data(), nonce.size()));
  return sealSecretWithNonce(key, nonce, secret);
}

base::Result<std::string> openSecret(const Key& key, std::string_view stored) {
  if (stored.empty()) return std::string();
  if (!base::HasPrefix(stored, kPrefix)) return std::string(stored);
  base::Result<std::vector<uint8_t>> raw = DecodeBase64(stored.substr(kPrefix.size()));
  if (!raw.ok()) return base::Error::Wrap("decode secret", raw.error());
  // Under 12 bytes there is no whole nonce. From 12 to 27 bytes there is a nonce but no full tag,
  // which is reported like a wrong tag.
  if (raw->size() < kNonceSize) return base::Error("secret is truncated");
  if (raw->size() < kNonceSize + kTagSize) return base::Error::Wrap("decrypt secret", authFailed());

  const uint8_t* nonce = raw->data();
  const uint8_t* ct = nonce + kNonceSize;
  // Everything between nonce and tag: a 33-byte value gives ct_len 5.
  const size_t ct_len = raw->size() - kNonceSize - kTagSize;
  std::vector<uint8_t> tag(ct + ct_len, ct + ct_len + kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return cryptoError("new cipher");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    return cryptoError("new cipher");
  }
  std::string plain(ct_len, '\0');
  int n = 0;
  int tail = 0;
  // && stops at the first failing step. The tag is set before Final, which checks it.
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, kAAD, sizeof kAAD) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &n, ct,
                        static_cast<int>(ct_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + n, &tail) == 1;
  if (!ok) {
    // Clears queued entries so a later cryptoError does not report this failure; callers see only
    // the single authentication error.
    ERR_clear_error();
    // Unauthenticated bytes never leave this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return base::Error::Wrap("decrypt secret", authFailed());
  }
  return plain;
}

}  // namespace trel::config
