// The crypto providers a cipher layer can run on.
#pragma once

#include <string>

enum class ZaqCryptoProvider {
  cryptography,  // the software provider, in process
  wolfssl,       // the native provider, through the native cipher library
  openssl,
  boringssl,
};

// The value's name ("cryptography"), as written wherever a provider leaves memory.
std::string zaqCryptoProviderName(ZaqCryptoProvider provider);
// "software" for `cryptography`, the value's name for the others.
std::string zaqCryptoProviderDisplayName(ZaqCryptoProvider provider);
// "ZaqCryptoProvider.<name>".
std::string toString(ZaqCryptoProvider provider);
