/*
 * Converts relay modes to and from their names through one table, indexed by position in one
 * direction and searched in the other.
 */
#include "core/data/records/relay_mode.h"

#include <array>

namespace {

// Must keep the order of the enum, since the index is the mode's position.
constexpr std::array<std::string_view, kRelayModeCount> kNames{
    "single", "mirror", "multi", "split", "backup", "random", "orchUltra",
};

// Catches a mode added at the end without a new count, but not a reordering.
static_assert(static_cast<int>(RelayMode::orchUltra) + 1 == kRelayModeCount);

}  // namespace

std::string_view relayModeName(RelayMode mode) {
  // A position outside the table gives an empty name.
  int i = static_cast<int>(mode);
  return i >= 0 && i < kRelayModeCount ? kNames[static_cast<size_t>(i)] : std::string_view();
}

std::optional<RelayMode> relayModeByName(std::string_view name) {
  for (int i = 0; i < kRelayModeCount; ++i)
    if (kNames[static_cast<size_t>(i)] == name) return static_cast<RelayMode>(i);
  return std::nullopt;
}

std::string relayModeToString(RelayMode mode) {
  return "RelayMode." + std::string(relayModeName(mode));
}

void registerRelayModeAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RecordEnum<RelayMode>>(std::make_shared<RelayModeAdapter>());
}
