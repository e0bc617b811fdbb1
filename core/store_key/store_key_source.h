// Finds the store key at start-up, or makes it once.
//
// 1. The secure credential store is asked first. When it answers with a key, that key is used.
// 2. Otherwise the fallback key file is asked (also when the secure store answered without a
//    key: a key made while it did not answer lives in the file). A key found there is used,
//    with a warning in the log.
// 3. With no key anywhere, a new one (32 random bytes) is made and kept in the secure store,
//    or, when that does not answer, in the key file, with a warning in the log.
// A provider that answers with something unusable (a refused key file, a damaged key, access
// denied) fails the start-up with its error; the file is never replaced or repaired.
//
// A key made here cannot open boxes sealed under a lost one: opening them then fails with
// vessa::StoreKeyError ("wrong"), and `created` tells the caller that the key was missing.
// The key never reaches the log.
#pragma once

#include <string>

#include "core/store_key/store_key_provider.h"

struct ObtainedStoreKey {
  StoreKey key;
  bool created = false;  // made now: no provider held a key
  std::string keptIn;    // the provider's description
};

class StoreKeySource {
 public:
  StoreKeySource(StoreKeyProvider& secure, StoreKeyProvider& fallback)
      : secure_(secure), fallback_(fallback) {}

  QCoro::Task<ObtainedStoreKey> obtain();

 private:
  StoreKeyProvider& secure_;
  StoreKeyProvider& fallback_;
};
