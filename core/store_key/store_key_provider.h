// Where the store key is kept. Implementations: the platform's secure credential store
// (keychain_store_key_provider.h), a file readable only by the user in the configuration
// directory (file_store_key_provider.h), and memory (memory_store_key_provider.h, tests).
// StoreKeySource (store_key_source.h) chooses between them.
#pragma once

#include <QCoro/QCoroTask>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/store_key/store_key.h"

// The provider could not read or keep the key: refused, damaged or failed. Says what happened.
class StoreKeyProviderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The provider's store did not answer at all (no secure credential store is running).
class StoreKeyUnavailable : public StoreKeyProviderError {
 public:
  using StoreKeyProviderError::StoreKeyProviderError;
};

class StoreKeyProvider {
 public:
  virtual ~StoreKeyProvider() = default;

  // The kept key, or none when there is none yet. Throws StoreKeyUnavailable when the store
  // does not answer, StoreKeyProviderError when it answers with something unusable.
  virtual QCoro::Task<std::optional<StoreKey>> load() = 0;
  // Keeps the key. Never replaces a kept key: StoreKeyProviderError when one exists.
  virtual QCoro::Task<void> save(StoreKey key) = 0;
  // Where the key is kept, for log lines and errors.
  virtual std::string describe() const = 0;
};
