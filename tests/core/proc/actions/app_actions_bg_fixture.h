// The background actions of in-process tests: over a test's store folder and store key, time on
// the test's clock, the test's message crypto, no log file of their own and the cipher library
// left as the test process has it.
#pragma once

#include <memory>
#include <string>

#include "core/proc/actions/app_actions_bg.h"

namespace vornel_test {

inline AppActionsBGOptions inProcessActionsOptions(std::shared_ptr<StoreKeyProvider> keys,
                                                   Clock& clock,
                                                   std::shared_ptr<CryptoAbstract> crypto) {
  AppActionsBGOptions options;
  options.storeKeys = std::move(keys);
  options.clock = &clock;
  options.openLogFile = false;
  options.initCipherLibrary = false;
  options.crypto = std::move(crypto);
  return options;
}

}  // namespace vornel_test
