// The crypto context of each message the engine encrypts or decrypts. Three kinds:
//   - static, for channels whose combo is 0 or less: keyed by the channel root, the same for
//     every message;
//   - ratchet, for own messages and incoming ones with a counter of 1 or more: keyed by the
//     sender's chain, which the build steps forward (an incoming counter at or below the last
//     received one is a replay: its key comes from the nearest checkpoint, the state stays);
//   - counter-0, for incoming counter 0 (ratchet sync messages): keyed by the sender's
//     counter-0 key, readable without any stepped state.
//
// A sender's state is created from the channel root the first time it is needed. The own
// state is saved at once; another sender's new state is not: until one of its messages
// decrypts, its uuid is only what the relay claims, so the state travels in the result alone
// and the caller saves it with the message (nothing of an invented sender reaches the store).
// Every other save (of the advanced state, or of the snapshot to roll back) is the caller's.
// Channel settings are required: a channel without them cannot encrypt or decrypt anything
// (the profile refuses them), so nothing is ever sent in clear by accident.
//
// An incoming message's walk along its sender's chain is taken from the message's walk budget
// and goes in slices that let the event loop run between them (a forged counter near the bound
// costs up to a million hashes); the caller keeps other steps of that chain out meanwhile.
//
// Logs carry counters, lengths and the channel's fingerprint only. Background worker only.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task_scope.h"
#include "core/proc/engine/crypto_context_result.h"

class ChannelZaqProfile;
class MyVessa;
class RatchetStateManager;
class RatchetWalkBudget;
class ZAQData;

class ProcBgMsgCryptoContext {
 public:
  ProcBgMsgCryptoContext(MyVessa& store, RatchetStateManager& ratchets);
  ~ProcBgMsgCryptoContext();

  // `zaqData`: the channel's stored settings when none. Throws ProcMsgStateError with the
  // engine's fixed texts for a refused message, and passes on errors of loading, deriving
  // and saving; no context is returned then. `budget`: what an incoming message's walk or
  // replay may still cost (none: `RatchetEngine::kMaxWalkSteps` for this build alone); a walk
  // beyond it fails with ZaqArgumentError and leaves the chain as it was. Ends without a
  // wait except in a receiving walk longer than one slice.
  QCoro::Task<CryptoContextResult> buildMessageCryptoContext(
      int64_t channelDbid, bool isUserMessage, std::shared_ptr<const ZAQData> zaqData = nullptr,
      int64_t senderCounter = 0, std::optional<std::string> senderIdentifier = std::nullopt,
      RatchetWalkBudget* budget = nullptr);

  // Steps `state` (the live one) and keys the context with the step's message key. The
  // arguments must outlive the task.
  static QCoro::Task<CryptoContextResult> buildRatchetCryptoContext(
      const ZAQData& settings, const std::string& uuid, bool isUserMessage,
      const ChannelZaqProfile& profile, int64_t senderCounter, std::shared_ptr<RatchetState> state,
      RatchetWalkBudget* budget = nullptr);

  // The context keyed by a ratchet message key at `sequence` (its direction: own outgoing or
  // incoming).
  static CryptoContext ratchetKeyedContext(const ZAQData& settings, const std::string& uuid,
                                           bool isUserMessage, const ChannelZaqProfile& profile,
                                           int64_t sequence, const vessa::Bytes& messageKey,
                                           bool isOwnOutgoing);
  // The counter-0 context of `sender` (ratchet sync messages): readable by every member
  // without any ratchet state. `isOwn` for sending.
  static CryptoContext counter0Context(const ZAQData& settings, const std::string& uuid,
                                       const std::string& sender, bool isOwn);

  // Cached for the engine's life once found. Throws ProcMsgStateError
  // "Channel UUID not found for channelDbid=<id>".
  std::string resolveChannelUuid(int64_t channelDbid);
  // The own user uuid from the settings; empty without settings.
  std::string myIdentifier() const;

 private:
  std::shared_ptr<const ZAQData> channelSettings(int64_t channelDbid) const;

  MyVessa& store_;
  RatchetStateManager& ratchets_;
  std::map<int64_t, std::string> channelUuidCache_;
  TaskScope scope_{"The crypto context builder"};
};
