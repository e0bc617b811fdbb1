/*
 * Holds the ratchet keys and counters for one channel and sender, and maps them to numbered
 * fields. The adapter collects the optional fields in an options struct, then hands that and the
 * four required ones to the constructor. The two maps from counter to bytes go through a pair of
 * helpers, which turn them into generic maps and check each entry on the way back. Nothing here
 * advances the ratchet.
 */
#include "core/data/records/ratchet_state.h"

#include <utility>

#include "core/data/records/record_types.h"

namespace {

// With no entries this yields an empty map, not null; readKeyMap reads both as empty.
vessa::Value keyMapValue(const RatchetKeyMap& keys) {
  vessa::Map out;
  for (const auto& [counter, bytes] : keys) out.set(vessa::Value(counter), vessa::Value(bytes));
  return out;
}

// Missing or null: empty. Keys must be numbers (integer part taken), values byte lists.
RatchetKeyMap readKeyMap(const RecordFields& fields, int index) {
  auto map = fields.optional<vessa::Map>(index);
  RatchetKeyMap out;
  if (!map) return out;
  const std::string where = "RatchetState: field " + std::to_string(index) + ": ";
  for (const auto& [key, value] : *map) {
    int64_t counter;
    vessa::Bytes bytes;
    // Key and value are converted in separate try blocks so the error tells which half was wrong,
    // as in "RatchetState: field 5: map key ...".
    try {
      counter = valueAs<int64_t>(key, NumberRule::integerPart);
    } catch (const ValueCastError& e) {
      throw RecordTypeError(where + "map key " + e.what());
    }
    try {
      bytes = valueAs<vessa::Bytes>(value, NumberRule::integerPart);
    } catch (const ValueCastError& e) {
      throw RecordTypeError(where + "map value " + e.what());
    }
    // Dropping fractions can make two keys equal, such as 3 and 3.5; the entry visited last then
    // wins.
    out.insert_or_assign(counter, std::move(bytes));
  }
  return out;
}

}  // namespace

RatchetState::RatchetState(vessa::Bytes rootKey, vessa::Bytes chainKey, std::string channel,
                           std::string sender, RatchetStateOptions o)
    : rootKey(std::move(rootKey)),
      chainKey(std::move(chainKey)),
      lastSentCounter(o.lastSentCounter),
      lastReceivedCounter(o.lastReceivedCounter),
      checkpoints(std::move(o.checkpoints)),
      channel(std::move(channel)),
      sender(std::move(sender)),
      dhPrivateKey(std::move(o.dhPrivateKey)),
      dhPublicKey(std::move(o.dhPublicKey)),
      remoteDhPublicKey(std::move(o.remoteDhPublicKey)),
      lastAsymmetricRatchetCounter(o.lastAsymmetricRatchetCounter),
      asymmetricRatchetPublicKeys(std::move(o.asymmetricRatchetPublicKeys)) {}

// Computed from the members on each call: channel "7" with sender "ab" gives "7_ab". Changing
// either member changes the key.
std::string RatchetState::vessaKey() const { return channel + "_" + sender; }

std::shared_ptr<RatchetState> RatchetState::snapshot() const {
  // Every member is held by value, so the copy owns its own bytes and maps; the stored-object
  // base starts the copy outside any box.
  return std::make_shared<RatchetState>(*this);
}

// Shows counters and map sizes but no key bytes. Keep it that way when adding fields, since the
// record holds private key material.
std::string RatchetState::toString() const {
  return "RatchetState{sender: " + sender + ", sent: " + std::to_string(lastSentCounter) +
         ", recv: " + std::to_string(lastReceivedCounter) +
         ", checkpoints: " + std::to_string(checkpoints.size()) +
         ", asymKeys: " + std::to_string(asymmetricRatchetPublicKeys.size()) + "}";
}

RatchetStateAdapter::RatchetStateAdapter()
    : RecordAdapter(typeIdOf(RecordType::RatchetState), kFieldCount) {}

// Index 2 is neither read nor written, and the later fields keep their numbers; closing the gap
// would shift them against existing records. Missing counters read as 0.
std::shared_ptr<RatchetState> RatchetStateAdapter::fromFields(const RecordFields& f) const {
  RatchetStateOptions o;
  o.lastSentCounter = f.valueOr<int64_t>(3, 0);
  o.lastReceivedCounter = f.valueOr<int64_t>(4, 0);
  o.checkpoints = readKeyMap(f, 5);
  o.dhPrivateKey = f.optional<vessa::Bytes>(8);
  o.dhPublicKey = f.optional<vessa::Bytes>(9);
  o.remoteDhPublicKey = f.optional<vessa::Bytes>(10);
  o.lastAsymmetricRatchetCounter = f.valueOr<int64_t>(11, 0);
  o.asymmetricRatchetPublicKeys = readKeyMap(f, 12);
  return std::make_shared<RatchetState>(f.required<vessa::Bytes>(0), f.required<vessa::Bytes>(1),
                                        f.required<std::string>(6), f.required<std::string>(7),
                                        std::move(o));
}

std::vector<RecordField> RatchetStateAdapter::toFields(const RatchetState& r) const {
  return {{0, r.rootKey},
          {1, r.chainKey},
          {3, r.lastSentCounter},
          {4, r.lastReceivedCounter},
          {5, keyMapValue(r.checkpoints)},
          {6, r.channel},
          {7, r.sender},
          {8, toValue(r.dhPrivateKey)},
          {9, toValue(r.dhPublicKey)},
          {10, toValue(r.remoteDhPublicKey)},
          {11, r.lastAsymmetricRatchetCounter},
          {12, keyMapValue(r.asymmetricRatchetPublicKeys)}};
}

void registerRatchetStateAdapter(vessa::TypeRegistryImpl& registry) {
  registry.registerAdapter<RatchetState>(std::make_shared<RatchetStateAdapter>());
}
