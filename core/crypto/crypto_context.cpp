#include "core/crypto/crypto_context.h"

#include <sodium.h>

CryptoContext::CryptoContext(std::string channelUuid, int64_t messageSequence, bool isUserMessage,
                             std::vector<int> cipherSequence, vessa::Map params,
                             int64_t ratchetCounter)
    : channelUuid_(std::move(channelUuid)),
      messageSequence_(messageSequence),
      isUserMessage_(isUserMessage),
      cipherSequence_(std::move(cipherSequence)),
      params_(std::move(params)),
      ratchetCounter_(ratchetCounter) {}

std::string CryptoContext::toString() const {
  return "CryptoContext(channel: " + channelFingerprint(channelUuid_) +
         ", seq: " + std::to_string(messageSequence_) +
         ", user: " + (isUserMessage_ ? "true" : "false") +
         ", ciphers: " + std::to_string(cipherSequence_.size()) +
         ", counter: " + std::to_string(ratchetCounter_) + ")";
}

std::string CryptoContext::channelFingerprint(const std::string& channelUuid) {
  // A label of its own keeps the tag apart from every key the uuid derives.
  const std::string input = "vornel-log-channel:" + channelUuid;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  char hex[9];
  sodium_bin2hex(hex, sizeof hex, digest, 4);
  return std::string("#") + hex;
}
