// The inbound step of the message engine: one relay message from the inbound queue to the
// channel's message store and the UI.
//
//   already stored (the same sender and counter under the same relay and sequence, or through
//   another relay of the pool) -> only acknowledged; a relay sequence stored for another
//   message (its relay started its numbering over) is a new message, logged once;
//   otherwise: crypto context (steps the sender's receiving chain) -> decrypt -> the sender's
//   published ratchet key -> save the chain -> logical clock -> store the bytes as received
//   -> control messages to their handler -> shown. A clear for everyone goes to its handler
//   unstored; a copy of an applied clear, or a message its sender sent before it, is dropped
//   and the sender's chain put back as it was.
//
// A sender uuid is the relay's word until a message of it decrypts: a new sender's chain is
// made from the channel root for the step and first saved after its decryption, and the
// per-sender turns are bounded, so messages under invented uuids leave neither stored states
// nor growing memory behind.
//
// A failure rolls the chain back to the snapshot taken before the step, tries one resync from
// the channel root, reports the undecryptable message (log and a UI entry) and asks the sender
// for its keys (once per sender and relay sync for replayed messages). A message with a relay
// sequence is retried after 300 ms x attempt, at most 6 times, in the engine's clock.
//
// A long walk along the sender's chain goes in slices that let the event loop run between
// them. Each message has one walk budget (`InMsgData::walkBudget`) for its walk, its resync and
// its retries: a forged counter near the bound is walked once, however often it is tried; a
// walk beyond what is left fails the attempt without hashing.
//
// Runs inside the engine's loop, one message at a time: the receiving chains of inbound
// senders are stepped only here, so the snapshot is a correct roll-back point.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/async/turn_chain.h"
#include "core/proc/engine/crypto_context_result.h"
#include "core/proc/engine/proc_bg_msg_decrypt_diagnostics.h"
#include "core/proc/engine/proc_bg_msg_resync_service.h"
#include "core/proc/engine/proc_msg_in_step_abstract.h"
#include "vessa/value.h"

class MsgData;
class ProcBgMsg;
class ProcBgMsgXtraAbstract;

class ProcBgMsgInbound : public ProcMsgInStepAbstract {
 public:
  static constexpr int kMaxInboundRetries = 6;
  static constexpr std::chrono::milliseconds kInboundRetryStep{300};
  // The most receiving turns kept (one per channel and sender uuid the relays named). Past it
  // idle turns go, those of senders none of whose messages decrypted first, then the longest
  // unused: an idle turn holds nothing, so a sender that comes back simply gets a new one.
  static constexpr size_t kMaxReceiveTurns = 256;

  explicit ProcBgMsgInbound(ProcBgMsg& engine);
  ~ProcBgMsgInbound() override;

  QCoro::Task<InboundStepResult> procMsgInStep(InMsgData& msg) override;
  bool scheduleInboundRetry(const InMsgData& msg) override;

  // Everything after the decryption. False when storing failed (the chain stays advanced and
  // saved: a retry decrypts the message again from a checkpoint). Throws on a rejected ratchet
  // key or payload.
  QCoro::Task<bool> processDecryptedInMessage(InMsgData msg, vessa::Map map,
                                              CryptoContextResult ctx, std::string senderUuid);
  // Logs a relay sequence stored before for another message ("relay sequence reused").
  void rememberStoredInboundRelayKey(const InMsgData& msg, const std::string& senderUuid);

  void setXtra(ProcBgMsgXtraAbstract* xtra) { xtra_ = xtra; }
  // The channel's history was cleared: its duplicate checks read the store again.
  void forgetStoredMessages(int64_t channelDbid);
  ProcBgMsgResyncService& resyncService() { return resync_; }
  ProcBgMsgDecryptDiagnostics& decryptDiagnostics() { return diagnostics_; }
  size_t pendingRetries() const { return retryTimers_.size(); }
  // Copies of one message that reached this device through more than one relay.
  int64_t mirrorDuplicatesDropped() const { return mirrorDuplicatesDropped_; }
  // Copies of applied clears, and messages sent before them, that came again.
  int64_t clearedCopiesDropped() const { return clearedCopiesDropped_; }
  size_t receiveTurnCount() const { return receiveChains_.size(); }

 private:
  // Whether the channel already stores this sender's message with this counter.
  QCoro::Task<bool> isStoredFromSender(int64_t channelDbid, const std::string& sender,
                                       int64_t counter);
  // The same for a message without a counter, by its time stamp: among the counter-less
  // messages of the channel's active box (read back once) and what this engine stored since.
  QCoro::Task<bool> isStoredFromSenderAt(int64_t channelDbid, const std::string& sender,
                                         int64_t timestampMs);
  void rememberStoredFromSender(int64_t channelDbid, const std::string& sender, int64_t counter,
                                int64_t timestampMs);
  QCoro::Task<InboundStepResult> handleFailure(InMsgData& msg, std::exception_ptr error,
                                               const CryptoContextResult* ctx);
  void raiseLogicalClock(int64_t channelDbid, int64_t clock);
  // A clear the channel applied already, or a message its sender sent before its own clear
  // applied here (a relay's replay of the cleared history).
  static bool isClearedAlready(const ChannelData& channel, const std::string& senderUuid,
                               const MsgData& m);
  // One step at a time for the messages of one sender in one channel.
  TurnChain& receiveChainOf(int64_t channelDbid, const std::string& sender);
  // A message of the sender decrypted: its turn goes after the others when turns are evicted.
  void noteSenderAuthenticated(int64_t channelDbid, const std::string& sender);
  // Drops idle turns until the map is below its bound (busy ones stay).
  void evictIdleReceiveTurns();

  ProcBgMsg& engine_;
  ProcBgMsgXtraAbstract* xtra_ = nullptr;
  ProcBgMsgDecryptDiagnostics diagnostics_;
  ProcBgMsgResyncService resync_;
  // channel -> "<sender>#<counter>" of its stored messages and of the other members' messages
  // its clears removed (loaded on first use).
  std::map<int64_t, std::set<std::string>> storedSenderCounters_;
  // channel -> "<sender>@<time stamp ms>" of its counter-less messages (loaded on first use).
  std::map<int64_t, std::set<std::string>> storedSenderTimes_;
  int64_t mirrorDuplicatesDropped_ = 0;
  int64_t clearedCopiesDropped_ = 0;
  uint64_t nextTimerId_ = 0;
  std::map<uint64_t, std::unique_ptr<TimerHandle>> retryTimers_;
  // (channel, sender) -> its receiving turn. Two copies of one message (through two relays,
  // or stored twice by one) may be stepped at once: the loop and a replay of parked messages
  // run side by side. In turn, the second finds the first one stored, and the receiving chain
  // is stepped by one message at a time.
  struct ReceiveTurn {
    std::shared_ptr<TurnChain> chain;
    uint64_t lastUse = 0;
    bool authenticated = false;
  };
  std::map<std::pair<int64_t, std::string>, ReceiveTurn> receiveChains_;
  uint64_t receiveTurnUses_ = 0;

  TaskScope scope_{"The inbound step"};
};
