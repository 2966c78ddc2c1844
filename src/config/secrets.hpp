// Sealing of stored secrets: AES-256-GCM under the key kept in the store
// directory's "key" file. The stored form is "enc:" followed by the Base64
// text of nonce (12 bytes), ciphertext and tag (16 bytes); the additional
// data "v1" labels the version of that form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/store.hpp"

namespace trel::config {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
using Nonce = std::array<uint8_t, kNonceSize>;

// Reads dir/key, or makes a new random key there when the file is missing or
// empty (waiting for the directory lock as `wait` says only then). Any other
// read failure is returned and the file is left alone: a new key would make
// every stored secret unreadable. A key file of another user's, or one group
// or others can write, is refused; one others can read is made private.
[[nodiscard]] base::Result<Key> loadOrCreateKey(const std::string& dir, const LockWait& wait = {});

// The stored form of a secret under a fresh random nonce; "" for "".
[[nodiscard]] base::Result<std::string> sealSecret(const Key& key, std::string_view secret);
// The same with the nonce given (tests pin the bytes with it).
[[nodiscard]] base::Result<std::string> sealSecretWithNonce(const Key& key, const Nonce& nonce,
                                                            std::string_view secret);
// The plain secret of a stored form; a value without the "enc:" prefix is
// plain text already and comes back unchanged.
[[nodiscard]] base::Result<std::string> openSecret(const Key& key, std::string_view stored);

}  // namespace trel::config
