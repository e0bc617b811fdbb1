/*
 * Renders attachment cipher settings as text, listing the cipher ids but giving the parameters
 * only as a count.
 */
#include "core/crypto/attachment_crypto_context.h"

std::string AttachmentCryptoContext::toString() const {
  std::string ciphers;
  for (int id : cipherSequence_) ciphers += (ciphers.empty() ? "" : ", ") + std::to_string(id);
  return "AttachmentCryptoContext(ciphers: [" + ciphers +
         "], params: " + std::to_string(params_.size()) + " entries)";
}
