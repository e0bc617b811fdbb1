/*
 * Holds at most one key in memory; both coroutines check availability first, and a second save
 * throws instead of replacing the key.
 */
#include "core/store_key/memory_store_key_provider.h"

void MemoryStoreKeyProvider::checkAvailable() const {
  if (!available_) throw StoreKeyUnavailable("The in-memory key store is switched off.");
}

QCoro::Task<std::optional<StoreKey>> MemoryStoreKeyProvider::load() {
  checkAvailable();
  co_return key_;
}

QCoro::Task<void> MemoryStoreKeyProvider::save(StoreKey key) {
  checkAvailable();
  if (key_) throw StoreKeyProviderError("The in-memory key store already holds a store key.");
  key_ = std::move(key);
  co_return;
}
