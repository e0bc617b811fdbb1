#include "core/relay/relay_channel_name.h"

#include <sodium.h>

#include "core/utilz/id_utilz.h"

std::string relayChannelName(std::string_view channelUuid) {
  static constexpr std::string_view kLabel = "vornel-relay-channel:";
  std::string input;
  input.reserve(kLabel.size() + channelUuid.size());
  input.append(kLabel).append(channelUuid);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  return IdUtilz::uuidText(std::span<const uint8_t, 16>(digest, 16));
}
