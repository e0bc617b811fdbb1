/*
 * One coroutine runs the whole search, and the outcome of the first load decides later which
 * provider keeps a new key. Only StoreKeyUnavailable from that first load is caught, so any other
 * provider error ends the search and reaches the caller.
 */
#include "core/store_key/store_key_source.h"

#include "core/utilz/qlog.h"

QCoro::Task<ObtainedStoreKey> StoreKeySource::obtain() {
  bool secureAnswers = true;
  std::string whySilent;
  try {
    if (std::optional<StoreKey> key = co_await secure_.load())
      co_return ObtainedStoreKey{*key, false, secure_.describe()};
  } catch (const StoreKeyUnavailable& e) {
    secureAnswers = false;
    whySilent = e.what();
  }

  if (std::optional<StoreKey> key = co_await fallback_.load()) {
    Qlog::log().warning("[StoreKey] The store key is read from " + fallback_.describe() +
                        ", not from the secure credential store" +
                        (secureAnswers ? "" : " (" + whySilent + ")") + ".");
    co_return ObtainedStoreKey{*key, false, fallback_.describe()};
  }

  StoreKey fresh = StoreKey::random();
  if (secureAnswers) {
    // The key is saved before it is logged or returned, so a failing save throws and the caller
    // gets no key that was not kept.
    co_await secure_.save(fresh);
    Qlog::log().info("[StoreKey] A new store key is kept in " + secure_.describe() + ".");
    co_return ObtainedStoreKey{fresh, true, secure_.describe()};
  }
  co_await fallback_.save(fresh);
  Qlog::log().warning("[StoreKey] No secure credential store answered (" + whySilent +
                      "); the new store key is kept in " + fallback_.describe() +
                      ", readable only by this user.");
  co_return ObtainedStoreKey{fresh, true, fallback_.describe()};
}
