// The store key in the platform's secure credential store (the Secret Service on Linux),
// through QtKeychain. Its jobs finish asynchronously; a store that does not answer (no
// Secret Service running, no session bus) or does not answer in time is reported as
// StoreKeyUnavailable, so that the caller can fall back to the key file.
#pragma once

#include <QtCore/QString>
#include <chrono>

#include "core/store_key/store_key_provider.h"

class KeychainStoreKeyProvider : public StoreKeyProvider {
 public:
  static constexpr const char* kService = "Vornel";
  static constexpr const char* kEntry = "store-key";
  // Unlocking the keyring may ask the user; beyond this the store counts as not answering.
  static constexpr std::chrono::seconds kTimeout{120};

  explicit KeychainStoreKeyProvider(QString service = QString::fromLatin1(kService),
                                    QString entry = QString::fromLatin1(kEntry));

  QCoro::Task<std::optional<StoreKey>> load() override;
  QCoro::Task<void> save(StoreKey key) override;
  std::string describe() const override;

 private:
  QString service_;
  QString entry_;
};
