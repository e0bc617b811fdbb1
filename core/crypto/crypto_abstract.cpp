#include "core/crypto/crypto_abstract.h"

QCoro::Task<std::vector<CryptoAbstract::Opened>> CryptoAbstract::decryptAll(
    std::vector<Sealed> batch) {
  // All started before the first wait: nothing of this object is touched after it.
  std::vector<QCoro::Task<vessa::Map>> started;
  started.reserve(batch.size());
  for (Sealed& s : batch) started.push_back(decrypt(std::move(s.ciphertext), std::move(s.context)));
  std::vector<Opened> out(started.size());
  for (size_t i = 0; i < started.size(); ++i) {
    try {
      out[i].message = co_await started[i];
    } catch (...) {
      out[i].failure = std::current_exception();
    }
  }
  co_return out;
}
