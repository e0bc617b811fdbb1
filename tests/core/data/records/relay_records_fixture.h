// Shared by the tests of the relay, relay pool, orchestrator and chat profile records: a
// registry that knows all of them (with the engine's date adapters), and relays to feed
// the pool operations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/channel_records_fixture.h"
#include "core/data/records/chat_profile_data.h"
#include "core/data/records/golden_body_builder.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_orch_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "vessa/binary_io.h"

namespace relay_records {

class Registry {
 public:
  Registry() {
    vessa::registerDefaultAdapters(registry);
    registerRelayDataAdapter(registry);
    registerRelayOrchDataAdapter(registry);
    registerOrchestratorDataAdapter(registry);
    registerRelayPoolDataAdapter(registry);
    registerRelayModeAdapter(registry);
    registerRelayPoolModeDataAdapter(registry);
    registerOrchUltraModeDataAdapter(registry);
    registerChatProfileDataAdapter(registry);
  }

  template <typename T>
  std::shared_ptr<T> roundTrip(const T& record) const {
    return golden::readRecord<T>(registry, golden::write(registry, std::make_shared<T>(record)));
  }

  vessa::TypeRegistryImpl registry;
};

// A numbered relay as an import leaves it: the local dbid and the sharer's priority id.
inline std::shared_ptr<RelayData> relay(int64_t dbid,
                                        std::optional<int64_t> priorityId = std::nullopt) {
  auto r = std::make_shared<RelayData>(dbid, "relay " + std::to_string(dbid), "127.0.0.1", 5000,
                                       "token", 60, "u" + std::to_string(dbid));
  r->priorityId = priorityId;
  return r;
}

constexpr vessa::DateTime utcMillis(int64_t ms) { return {ms * 1000, true}; }

// The value encodings that the common golden builder lacks.
using channel_records::contains;
using channel_records::date;
using channel_records::intList;

}  // namespace relay_records
