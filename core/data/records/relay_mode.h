// How a relay pool sends. The position is the stored form (one byte; a byte that names no
// mode reads as `single`), the name is the map form. Positions are fixed forever.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/data/records/record_adapter.h"
#include "core/data/records/record_types.h"
#include "vessa/type_registry.h"

enum class RelayMode : int {
  single,     // one relay
  mirror,     // send to every connected relay
  multi,      // priority failover over the members
  split,      // reserved
  backup,     // reserved
  random,     // reserved
  orchUltra,  // rotated orchestrator relays; only the active one carries traffic
};

inline constexpr int kRelayModeCount = 7;

// "single", "orchUltra", ...
std::string_view relayModeName(RelayMode mode);
// The mode with exactly this name (case matters), or none.
std::optional<RelayMode> relayModeByName(std::string_view name);
// "RelayMode." followed by the name.
std::string relayModeToString(RelayMode mode);

class RelayModeAdapter : public RecordEnumAdapter<RelayMode> {
 public:
  RelayModeAdapter() : RecordEnumAdapter(typeIdOf(RecordType::RelayMode), kRelayModeCount) {}
};

void registerRelayModeAdapter(vessa::TypeRegistryImpl& registry);
