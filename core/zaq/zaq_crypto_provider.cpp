/*
 * Turns a provider value into its name, its display text or a prefixed form, the latter two built
 * on the first.
 */
#include "core/zaq/zaq_crypto_provider.h"

std::string zaqCryptoProviderName(ZaqCryptoProvider provider) {
  switch (provider) {
    case ZaqCryptoProvider::cryptography:
      return "cryptography";
    case ZaqCryptoProvider::wolfssl:
      return "wolfssl";
    case ZaqCryptoProvider::openssl:
      return "openssl";
    case ZaqCryptoProvider::boringssl:
      return "boringssl";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "unknown";
}

std::string zaqCryptoProviderDisplayName(ZaqCryptoProvider provider) {
  return provider == ZaqCryptoProvider::cryptography ? "software" : zaqCryptoProviderName(provider);
}

std::string toString(ZaqCryptoProvider provider) {
  return "ZaqCryptoProvider." + zaqCryptoProviderName(provider);
}
