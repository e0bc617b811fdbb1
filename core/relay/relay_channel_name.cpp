#include "core/relay/relay_channel_name.h"

#include <sodium.h>

std::string relayChannelName(std::string_view channelUuid) {
  static constexpr std::string_view kLabel = "vornel-relay-channel:";
  std::string input;
  input.reserve(kLabel.size() + channelUuid.size());
  input.append(kLabel).append(channelUuid);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, digest, 16);
  const std::string h(hex, 32);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}
