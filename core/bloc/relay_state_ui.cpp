/*
 * Moves relay and pool snapshots between objects and vessa maps. Reading goes through two helpers
 * that parse a whole map into fresh values; fromMap builds a new object from those values, while
 * updateFromMap moves them into an existing one. toMap writes the same keys the helpers read, so a
 * key has to change on both sides together.
 */
#include "core/bloc/relay_state_ui.h"

#include "core/data/records/record_map.h"
#include "core/relay/relay_state.h"

namespace {

struct RelaySnapshotFields {
  std::shared_ptr<RelayData> relayData;
  RelayConnectionStatus connState;
  std::string lastError;
};

RelaySnapshotFields readRelaySnapshot(const vessa::Map& map) {
  const RecordMap r(map, "RelayStateUI");
  auto data = std::make_shared<RelayData>(RelayData::fromMap(r.required<vessa::Map>("relayData")));
  RelayConnectionStatus status = RelayConnectionStatus::disconnected;
  if (const auto position = r.optional<int64_t>("connState")) {
    // The range is tested on the 64-bit value before the cast to int: 4294967296 would otherwise
    // narrow to 0 and pass for the first status. A negative position, or one past unknown, gives
    // no status and leads to the throw below, while a missing key skips this block and stays
    // disconnected.
    const auto known =
        *position >= 0 && *position <= static_cast<int64_t>(RelayConnectionStatus::unknown)
            ? relayConnectionStatusFromIndex(static_cast<int>(*position))
            : std::nullopt;
    if (!known)
      throw RecordTypeError("RelayStateUI: key \"connState\": no status at that position");
    status = *known;
  }
  return {std::move(data), status, r.valueOr<std::string>("lastError", "")};
}

std::pair<std::shared_ptr<RelayPoolData>, bool> readPoolSnapshot(const vessa::Map& map) {
  const RecordMap r(map, "RelayPoolUI");
  return {std::make_shared<RelayPoolData>(
              RelayPoolData::fromMap(r.required<vessa::Map>("relayPoolData"))),
          r.valueOr<bool>("isConnected", false)};
}

}  // namespace

RelayStateUI::RelayStateUI(std::shared_ptr<RelayData> relayData, RelayConnectionStatus connState,
                           std::string lastError)
    : relayData(std::move(relayData)), connState(connState), lastError(std::move(lastError)) {}

std::vector<std::shared_ptr<RelayStateUI>> RelayStateUI::fromRelayStateList(
    const std::vector<std::shared_ptr<RelayState>>& states) {
  std::vector<std::shared_ptr<RelayStateUI>> out;
  out.reserve(states.size());
  // Copying the record through *state->relayData keeps later changes to the background record out
  // of the snapshot. Each state and its record must be non-null, since both are dereferenced.
  for (const auto& state : states)
    out.push_back(std::make_shared<RelayStateUI>(std::make_shared<RelayData>(*state->relayData),
                                                 state->status, state->lastError()));
  return out;
}

std::shared_ptr<RelayStateUI> RelayStateUI::fromMap(const vessa::Map& map) {
  auto f = readRelaySnapshot(map);
  return std::make_shared<RelayStateUI>(std::move(f.relayData), f.connState,
                                        std::move(f.lastError));
}

void RelayStateUI::updateFromMap(const vessa::Map& map) {
  // Everything is parsed into f before a member is touched, so a throw leaves the object as it
  // was. Holders of the old relayData pointer keep the old record.
  auto f = readRelaySnapshot(map);
  relayData = std::move(f.relayData);
  connState = f.connState;
  lastError = std::move(f.lastError);
}

vessa::Map RelayStateUI::toMap() const {
  // connState goes out as its number, the position readRelaySnapshot checks, so the order of the
  // enumerators is part of the format.
  return vessa::Map{{"relayData", relayData->toMap()},
                    {"connState", static_cast<int64_t>(connState)},
                    {"lastError", lastError}};
}

std::string RelayStateUI::toString() const {
  return std::string("|") + (isConnected() ? "true" : "false") + "  " +
         relayConnectionStatusText(connState) + "  " + relayData->toStringAll() + "|";
}

RelayPoolUI::RelayPoolUI(std::shared_ptr<RelayPoolData> relayPoolData, bool isConnected)
    : relayPoolData(std::move(relayPoolData)), isConnected(isConnected) {}

std::shared_ptr<RelayPoolUI> RelayPoolUI::fromMap(const vessa::Map& map) {
  auto [data, connected] = readPoolSnapshot(map);
  return std::make_shared<RelayPoolUI>(std::move(data), connected);
}

void RelayPoolUI::updateFromMap(const vessa::Map& map) {
  auto [data, connected] = readPoolSnapshot(map);
  relayPoolData = std::move(data);
  isConnected = connected;
}

vessa::Map RelayPoolUI::toMap() const {
  return vessa::Map{{"relayPoolData", relayPoolData->toMap()}, {"isConnected", isConnected}};
}

std::string RelayPoolUI::toString() const {
  return std::string("RelayPoolUI{") + (isConnected ? "true" : "false") +
         ", relayPoolData: " + relayPoolData->toString() + "}";
}
