/*
 * Derives the names a relay sees by hashing a fixed label followed by the id. The two labels
 * differ, so a channel and a transfer with equal ids still get different names.
 */
#include "core/relay/relay_channel_name.h"

#include <sodium.h>

#include "core/utilz/id_utilz.h"

namespace {

// Changing the label or the order of the parts changes every name, and clients would no longer
// agree on them.
std::string labelledName(std::string_view label, std::string_view value) {
  std::string input;
  input.reserve(label.size() + value.size());
  input.append(label).append(value);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  return IdUtilz::uuidText(std::span<const uint8_t, 16>(digest, 16));
}

}  // namespace

std::string relayChannelName(std::string_view channelUuid) {
  return labelledName("vornel-relay-channel:", channelUuid);
}

std::string relayTransferName(std::string_view transferId) {
  return labelledName("vornel-relay-transfer:", transferId);
}
