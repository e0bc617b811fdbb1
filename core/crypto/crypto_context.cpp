/*
 * Fills in the description of one cipher job and renders it for logs. The map constructor wraps
 * its map and delegates to the shared one, so a single place sets the members and settles what a
 * missing parameter map becomes.
 */
#include "core/crypto/crypto_context.h"

#include "core/utilz/secret_fingerprint.h"

CryptoContext::CryptoContext(std::string channelUuid, int64_t messageSequence, bool isUserMessage,
                             std::vector<int> cipherSequence, vessa::Map params,
                             int64_t ratchetCounter)
    : CryptoContext(std::move(channelUuid), messageSequence, isUserMessage,
                    std::move(cipherSequence), CryptoOperation::shareParams(std::move(params)),
                    ratchetCounter) {}

// A null params becomes a shared empty map, because params() dereferences params_ without a test.
// The condition is evaluated before the move, so it still sees the caller's pointer.
CryptoContext::CryptoContext(std::string channelUuid, int64_t messageSequence, bool isUserMessage,
                             std::vector<int> cipherSequence, Params params,
                             int64_t ratchetCounter)
    : channelUuid_(std::move(channelUuid)),
      messageSequence_(messageSequence),
      isUserMessage_(isUserMessage),
      cipherSequence_(std::move(cipherSequence)),
      params_(params ? std::move(params) : CryptoOperation::shareParams({})),
      ratchetCounter_(ratchetCounter) {}

std::string CryptoContext::toString() const {
  return "CryptoContext(channel: " + channelFingerprint(channelUuid_) +
         ", seq: " + std::to_string(messageSequence_) +
         ", user: " + (isUserMessage_ ? "true" : "false") +
         ", ciphers: " + std::to_string(cipherSequence_.size()) +
         ", counter: " + std::to_string(ratchetCounter_) + ")";
}

std::string CryptoContext::channelFingerprint(const std::string& channelUuid) {
  return secretFingerprint(channelUuid);
}
