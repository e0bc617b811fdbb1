// The share package of a chat space: a relay pool, its relays, the shared channels and the
// orchestrators of the pool's orchestrator relays. It travels between devices in its byte form
// (the map form as UTF-8 JSON), and the first-run seed is one too.
//
// Two fields never travel: the live state of the pool and the live states of relays that are
// already known on this device (set by de-duplication before an import). The package only
// points at them; the store reads the record each one holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/records/channel_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "vessa/value.h"

// What a share package needs of the live state of a relay pool (the connection state's pool
// state implements it): the pool record it holds, the same object as the store's.
class RelayPoolStateAbstract {
 public:
  virtual ~RelayPoolStateAbstract() = default;
  virtual std::shared_ptr<RelayPoolData> relayPoolRecord() const = 0;
};

// What a share package needs of the live state of one relay connection: its relay record.
class RelayStateAbstract {
 public:
  virtual ~RelayStateAbstract() = default;
  virtual std::shared_ptr<RelayData> relayRecord() const = 0;
};

class SharePkgData {
 public:
  using Relays = std::vector<std::shared_ptr<RelayData>>;
  using RelayStates = std::vector<std::shared_ptr<RelayStateAbstract>>;

  std::shared_ptr<RelayPoolData> relayPool;
  Relays relays;
  std::vector<std::shared_ptr<ChannelData>> channels;
  std::vector<std::shared_ptr<OrchestratorData>> orchestrators;
  // Set when the package's pool already runs here; not in the map form.
  std::shared_ptr<RelayPoolStateAbstract> relayPoolState;
  // Local relays that stand for relays of the package; not in the map form.
  RelayStates relayStates;

  // Exactly "relayPool", "relays", "channels" and "orchestrators", each the records' map forms.
  vessa::Map toMap() const;
  // "relayPool" must be a map and "relays" and "channels" lists of maps; "orchestrators" may
  // be missing. A failure is logged (with the element names read so far only) and thrown
  // again.
  static std::shared_ptr<SharePkgData> fromMap(const vessa::Map& map);

  // The map form as compact UTF-8 JSON.
  vessa::Bytes toBytes() const;
  // The package, or none (logged) when the bytes are not a JSON object or not a package.
  static std::shared_ptr<SharePkgData> fromBytes(const vessa::Bytes& bytes);

  struct Changes {
    std::optional<std::shared_ptr<RelayPoolData>> relayPool{};
    std::optional<Relays> relays{};
    std::optional<std::shared_ptr<RelayPoolStateAbstract>> relayPoolState{};
    std::optional<RelayStates> relayStates{};
  };
  // A new package: the given fields, else this one's; the lists are new lists that share the
  // records.
  std::shared_ptr<SharePkgData> copyWith(const Changes& changes) const;
  std::shared_ptr<SharePkgData> copyWith() const { return copyWith(Changes{}); }

  // "SharePkgData{relayPool: <pool>, relays: 2, channels: 3, orchestrators: 0}".
  std::string toString() const;

  static constexpr int64_t kGlobalRelayPort = 19767;
  // The relay that carries share packages (never stored): the host is a build setting, the
  // connection plaintext (packages travel sealed), a fresh userCUID on every call.
  static RelayData createGlobalRelay();
};
