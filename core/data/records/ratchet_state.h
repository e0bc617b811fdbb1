// The ratchet position of one sender in one channel: the keys message keys derive from, the
// counters of messages sent and received, chain-key checkpoints for older messages and the
// keys of the asymmetric steps. Kept in the ratchet-state box under `vessaKey()`.
//
// Holds secret key material, and `channel` is the channel uuid from which the channel's keys
// derive: neither the text form nor any error text shows them. Lives only in the background
// worker; it has no map form. The ratchet engine changes a state in place; `snapshot` keeps
// the previous position.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/data/records/record_adapter.h"
#include "vessa/vessa_object.h"

// Counter -> key bytes, in counter order.
using RatchetKeyMap = std::map<int64_t, vessa::Bytes>;

// The fields a new state may be given besides its keys, channel and sender.
struct RatchetStateOptions {
  int64_t lastSentCounter = 0;
  int64_t lastReceivedCounter = 0;
  RatchetKeyMap checkpoints;
  std::optional<vessa::Bytes> dhPrivateKey;
  std::optional<vessa::Bytes> dhPublicKey;
  std::optional<vessa::Bytes> remoteDhPublicKey;
  int64_t lastAsymmetricRatchetCounter = 0;
  RatchetKeyMap asymmetricRatchetPublicKeys;
};

class RatchetState : public vessa::VessaObject {
 public:
  static constexpr const char* kTypeName = "RatchetState";
  std::string typeName() const override { return kTypeName; }

  RatchetState(vessa::Bytes rootKey, vessa::Bytes chainKey, std::string channel, std::string sender,
               RatchetStateOptions options = {});

  // The box key: channel uuid, "_", sender uuid. States of one channel are found by the
  // prefix "<channel>_", which works because ids of this system never contain "_".
  std::string vessaKey() const;

  // A deep copy that shares no key bytes and no map with this state.
  std::shared_ptr<RatchetState> snapshot() const;

  // "RatchetState{sender: s1, sent: 3, recv: 7, checkpoints: 2, asymKeys: 1}".
  std::string toString() const override;

  vessa::Bytes rootKey;  // kept and copied; no ratchet step reads it
  vessa::Bytes chainKey;
  int64_t lastSentCounter;
  int64_t lastReceivedCounter;
  RatchetKeyMap checkpoints;  // chain keys saved at given counters
  std::string channel;
  std::string sender;
  std::optional<vessa::Bytes> dhPrivateKey;
  std::optional<vessa::Bytes> dhPublicKey;
  std::optional<vessa::Bytes> remoteDhPublicKey;
  int64_t lastAsymmetricRatchetCounter;
  RatchetKeyMap asymmetricRatchetPublicKeys;
};

class RatchetStateAdapter : public RecordAdapter<RatchetState> {
 public:
  static constexpr int kFieldCount = 12;
  RatchetStateAdapter();

 protected:
  std::shared_ptr<RatchetState> fromFields(const RecordFields& fields) const override;
  std::vector<RecordField> toFields(const RatchetState& record) const override;
};

void registerRatchetStateAdapter(vessa::TypeRegistryImpl& registry);
