// Standard Base64 with padding, as the key file and sealed secrets hold it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trel::config {

std::string EncodeBase64(const uint8_t* data, size_t size);
inline std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

// Strict padded decoding; carriage returns and newlines are skipped. Fails
// with "illegal base64 data at input byte N" (N counted in the input).
base::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace trel::config
