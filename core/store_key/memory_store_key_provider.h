// A store-key provider in memory, for tests. It can play a store that does not answer.
#pragma once

#include "core/store_key/store_key_provider.h"

class MemoryStoreKeyProvider : public StoreKeyProvider {
 public:
  QCoro::Task<std::optional<StoreKey>> load() override;
  QCoro::Task<void> save(StoreKey key) override;
  std::string describe() const override { return "memory"; }

  // While unavailable, load and save throw StoreKeyUnavailable.
  void setAvailable(bool available) { available_ = available; }
  const std::optional<StoreKey>& kept() const { return key_; }

 private:
  void checkAvailable() const;

  std::optional<StoreKey> key_;
  bool available_ = true;
};
