/*
 * Registers the shared device flags on a FlagSet and turns their parsed values into a checked
 * config::Device. The constructor keeps pointers into the FlagSet, so Build is only meaningful
 * after parsing and while that FlagSet lives. Build picks the secret, validates the port, protocol
 * and type, and swaps the protocol and type words for the list's spelling. inventoryDevice looks a
 * name up in the store and reports a miss itself.
 */
#include "cli/deviceflags.hpp"

#include <array>
#include <cstdlib>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/output.hpp"

namespace trel::cli {
namespace {

// "a, b, c" for a refusal's hint.
template <size_t N>
std::string listed(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

// The list's spelling of a word given in any letter case, as the device
// form takes it; empty stays empty.
template <size_t N>
std::optional<std::string> listedWord(const std::array<std::string_view, N>& words, std::string_view word) {
  // Returning an empty string rather than nullopt lets Build treat the two words differently: an
  // empty protocol passes, while an empty type is refused by its own check.
  if (word.empty()) return std::string();
  for (std::string_view w : words) {
    if (base::EqualFold(w, word)) return std::string(w);
  }
  return std::nullopt;
}

}  // namespace

DeviceFlags::DeviceFlags(base::FlagSet& flags, const DeviceFlagTexts& texts) : texts_(texts), flags_(&flags) {
  if (!texts.name.empty()) name_ = flags.String("name", "", std::string(texts.name));
  host_ = flags.String("host", "", std::string(texts.host));
  port_ = flags.Int("port", 0, std::string(texts.port));
  if (!texts.proto.empty()) {
    // Where the use gives no protocol help, no --proto flag exists and Build takes proto_default
    // as is; --type works the same way.
    proto_ = flags.String("proto", std::string(texts.proto_default), std::string(texts.proto));
  }
  if (!texts.type.empty()) {
    type_ = flags.String("type", std::string(texts.type_default), std::string(texts.type));
  }
  user_ = flags.String("user", "", std::string(texts.user));
  password_ = flags.String("password", "", std::string(texts.password));
  password_env_ =
      flags.String("password-env", "", "read the password from this environment variable");
  key_ = flags.String("key", "", std::string(texts.key));
}

std::string takeSecretEnv(const std::string& name) {
  if (name.empty()) return "";
  const char* v = std::getenv(name.c_str());
  std::string value = v != nullptr ? v : "";
  ::unsetenv(name.c_str());
  return value;
}

base::Result<config::Device> DeviceFlags::Build() const {
  config::Device d;
  d.Name = Name();
  d.Host = *host_;
  d.Port = *port_;
  d.Protocol = proto_ != nullptr ? *proto_ : std::string(texts_.proto_default);
  d.Type = type_ != nullptr ? *type_ : std::string(texts_.type_default);
  d.User = *user_;
  d.KeyPath = *key_;
  if (!password_env_->empty()) {
    d.Secret = takeSecretEnv(*password_env_);
  } else {
    d.Secret = *password_;
  }
  // A port beyond 16 bits would wrap to another port when dialled.
  if (flags_->Visited("port") && (d.Port < 1 || d.Port > 65535)) {
    return base::Error("port must be a number between 1 and 65535");
  }
  std::optional<std::string> proto = listedWord(config::kProtocols, d.Protocol);
  if (!proto) {
    return base::Error("unknown protocol " + base::Quote(d.Protocol) + " — try " + listed(config::kProtocols));
  }
  std::optional<std::string> type = listedWord(config::kDeviceTypes, d.Type);
  if (!type || type->empty()) {
    return base::Error("unknown device type " + base::Quote(d.Type) + " — try " + listed(config::kDeviceTypes));
  }
  d.Protocol = std::move(*proto);
  d.Type = std::move(*type);
  return d;
}

std::optional<config::Device> inventoryDevice(config::Store& store, const std::string& name, Io& io) {
  std::optional<config::Device> found = store.FindDevice(name);
  // The miss is reported here, so callers only test the optional.
  if (!found) Fail(io, "no device named " + base::Quote(name));
  return found;
}

}  // namespace trel::cli
