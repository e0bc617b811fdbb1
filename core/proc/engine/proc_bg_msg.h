// The message engine of the background worker: every chat message passes through it between
// the relays and the local stores.
//
// Three in-memory queues (inbound, new outbound, durable outbound to resend) and one
// processing loop that empties them in passes of fixed steps: inbound, the release stage of
// relays whose replay ended, resends, new outbound, late inbound and the flush of the local
// copies of what the pass sent. While relays replay their retained messages, outbound
// messages of channels whose whole route is syncing are encrypted (taking their place in the
// sender's chain and clock) and held, then given back at the relay's release stage. The
// processing coordinator is told the stage of every replayed inbound message and decides when
// acknowledgements may go out.
//
// Persistent outbound messages are delivered at least once: each is mirrored in the durable
// outgoing queue before it is sent, and the mirror goes only when the message was both sent
// and stored locally. One sending chain (channel, own sender) is stepped by one flow at a
// time: the loop and the one-shot encryption for attachments take the chain's turn from
// loading the state to saving it.
//
// Background worker only; flows interleave at their waits. Nothing throws out of an entry
// point; the loop's own errors end the loop (and are logged).
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/async/turn_chain.h"
#include "core/proc/clear/clear_mark.h"
#include "core/proc/engine/crypto_context_result.h"
#include "core/proc/engine/out_msg_data.h"
#include "core/proc/engine/proc_bg_msg_crypto_context.h"
#include "core/proc/engine/proc_msg_in_step_abstract.h"
#include "core/proc/engine/weak_tag_table.h"
#include "core/proc/msg/proc_inbound_failure_parker.h"
#include "core/proc/msg/proc_processing_coordinator.h"
#include "core/proc/seams/in_msg_data.h"
#include "core/proc/seams/network_send_abstract.h"
#include "core/proc/seams/proc_msg_abstract.h"
#include "core/proc/seams/relay_msg_data.h"
#include "core/proc/seams/ui_send_abstract.h"

class CryptoAbstract;
class MsgData;
class MsgDataEnc;
class MsgDataOutCache;
class MyVessa;
class ProcBgMsgColdStartDecrypt;
class ProcBgMsgInbound;
class ProcBgMsgRatchetSyncService;
class ProcBgMsgXtraAbstract;
class RatchetWalkBudget;

// The local copy of a sent persistent message, stored at the end of the pass.
struct PendingOutboundStore {
  int64_t channelDbid = 0;
  vessa::Bytes data;
  std::string senderUuid;
  int64_t senderCounter = 0;
  int64_t timestampMs = 0;
  int64_t outSerial = 0;
  // The relay took the message: its local copy may go in and its mirror go.
  bool sent = false;

  bool isFor(int64_t channel, int64_t timestamp) const {
    return channelDbid == channel && timestampMs == timestamp;
  }
};

class ProcBgMsg : public ProcMsgAbstract {
 public:
  static constexpr const char* kActivityId = "proc_msg_loop";
  static constexpr const char* kActivityLabel = "Processing background messages";
  static constexpr std::chrono::milliseconds kAckRetryPoll{100};
  // The largest logical clock value: the largest integer a double holds exactly (peers and the
  // record store read the clock as a double).
  static constexpr int64_t kMaxLogicalClock = (int64_t{1} << 53) - 1;

  // `crypto`: a message crypto facade over a crypto manager of its own when none is given.
  static std::unique_ptr<ProcBgMsg> init(MyVessa& myVessa, NetworkSendAbstract& connState,
                                         UISendAbstract& appActions, ProcMsgInStepAbstract& inStep,
                                         Clock& clock = Clock::system(),
                                         std::shared_ptr<CryptoAbstract> crypto = nullptr);
  // The same with the engine's own inbound step (decrypt, ratchet keys, store, show).
  static std::unique_ptr<ProcBgMsg> init(MyVessa& myVessa, NetworkSendAbstract& connState,
                                         UISendAbstract& appActions, Clock& clock = Clock::system(),
                                         std::shared_ptr<CryptoAbstract> crypto = nullptr);
  ~ProcBgMsg() override;

  // ---- entry points (return at once)
  void procMsgIn(InMsgData msg) override;
  void procMsgOut(std::shared_ptr<OutMsgData> msg);
  void queueOutboundRetry(std::vector<std::shared_ptr<MsgDataOutCache>> messages) override;
  void procMsgOutTotalCount(int64_t relayDbid, int64_t count) override;
  void procRelaySyncFailed(int64_t relayDbid) override;
  void preActivateSyncGuard(int64_t relayDbid) override;
  void noteRelayRegistered(int64_t relayDbid) override;
  void noteRelayStreamHeaders(int64_t relayDbid, int64_t totalCount, int64_t lastSeq) override;
  void releaseInboundSeenThrough(int64_t relayDbid, int64_t relaySequence) override;
  std::set<int64_t> syncingRelays() const override;
  std::map<int64_t, int64_t> ackPendingReplayBoundaries() const override;
  bool canAckPendingReplay() const override;

  // Completes when the loop stops; returns at once while a loop runs or processing is paused.
  QCoro::Task<void> procLoop();
  // Runs the loop unless nothing waits.
  void resumeProcessing();

  // ---- callbacks (set once; see the setters)
  void setOutMsgQueCallback(std::function<void()> callback);
  void setInMsgQueCallback(std::function<void()> callback);
  // A pass for work that uses the engine across a wait (the acknowledgement started when the
  // inbound queue goes idle): its `check` throws TaskScopeClosed once the engine is gone.
  [[nodiscard]] TaskScope::Guard enterScope() { return scope_.enter(); }
  // The ratchet sync sent after a message that published a new public key.
  void setRatchetSyncSender(std::function<QCoro::Task<void>(int64_t channelDbid)> sender);

  // ---- seen marks
  std::optional<InboundReplayItemKey> inboundKey(const InMsgData& msg) const;
  bool markInboundSeen(const InMsgData& msg);
  // Whether the channel stores this very message under its relay key: a relay that started
  // over reuses its numbers, so the key alone is not enough; what is stored under it must be
  // the same sender and counter. A message without a counter is never matched here (its time
  // stamp, known only once decrypted, tells it apart; the inbound step checks that).
  QCoro::Task<bool> isInboundAlreadyStored(const InMsgData& msg);
  // "<sender>#<counter>": what tells two inbound messages apart under one relay key.
  static std::string inboundIdentity(const std::string& sender, int64_t counter);
  // Called by the inbound step for each message it stored (`identity` as above); answers the
  // other identities already stored under the same relay key (a reused sequence).
  std::vector<std::string> noteInboundStored(int64_t channelDbid, int64_t relayDbid,
                                             int64_t relaySequence, const std::string& identity);
  // Whether the message came through a stream of its relay from before its replay window
  // started anew (the relay started its numbering over, or kept nothing for this device): its
  // relay key names nothing in the current window.
  bool isOutsideReplayWindow(const InMsgData& msg) const;
  // The inbound step stored the message: what its relay numbered last rises with it.
  void noteRelaySequenceStored(const InMsgData& msg);
  // Inbound keys of applied reactions whose message records are gone (a reaction toggles, so
  // the duplicate checks count them as stored), of the kind `prefix` names, without it; none when
  // the store cannot read them.
  static constexpr const char* kAppliedRelay = "relay/";
  static constexpr const char* kAppliedCounter = "counter/";
  static constexpr const char* kAppliedTime = "time/";
  // "<relayDbid>:<sequence>=<identity>": whose reaction an applied relay key was.
  static constexpr const char* kAppliedRelayFrom = "relayfrom/";
  std::vector<std::string> appliedReactionKeys(int64_t channelDbid, const std::string& prefix);
  // Keeps such keys in the store before the reaction's record goes; false when that failed.
  bool noteAppliedReaction(int64_t channelDbid, const std::vector<std::string>& keys);

  // ---- lifecycle steps
  void beginSuspendPreparation();
  void pauseProcessing();
  void markSuspended();
  void beginResumeReplay();
  void markLifecycleOnline();
  void markLifecycleError(const std::string& error);

  // ---- suspend and resume; never throw
  // Moves what the engine holds in memory into the store, within 2 s and one emergency pass.
  QCoro::Task<void> drainMessageQueuesToVessa();
  // Replays the parked inbound messages of the channels in the map (channel dbid -> state).
  QCoro::Task<void> processPendingMessages(
      std::map<int64_t, std::shared_ptr<ChannelState>> channelStateMap);

  // ---- crypto contexts
  // An incoming message's context; its walk draws from `budget` (see ProcBgMsgCryptoContext).
  QCoro::Task<CryptoContextResult> buildCryptoContext(int64_t channelDbid,
                                                      std::shared_ptr<const ZAQData> zaqData,
                                                      int64_t senderCounter,
                                                      std::optional<std::string> senderIdentifier,
                                                      RatchetWalkBudget* budget = nullptr);
  std::string resolveChannelUuid(int64_t channelDbid);
  std::string myIdentifier() const;
  int deleteChannelRatchet(const std::string& channelUuid);

  // ---- outbound
  // Encrypts a message without bytes; throws on any failure (the chain is then left as it
  // was before the message).
  QCoro::Task<CryptoContextResult> encryptOutMsg(std::shared_ptr<OutMsgData> msg);
  // Never throws.
  QCoro::Task<OutMsgProcessResult> procMsgOutStep(std::shared_ptr<OutMsgData> msg);
  QCoro::Task<void> flushPendingOutboundStore();
  // One-shot encryption of an attachment notification outside the loop; none on failure.
  QCoro::Task<std::optional<RelayMsgData>> buildRelayMsgForOut(std::shared_ptr<OutMsgData> msg);

  // ---- deferred drafts and resends
  std::vector<std::shared_ptr<OutMsgData>> drainDraftQueue(int64_t relayDbid);
  std::vector<std::shared_ptr<MsgDataOutCache>> drainRetryCacheForRelay(int64_t relayDbid);
  // Never throws.
  QCoro::Task<DeferredOutboundReleaseResultSignal> procMsgOutRetry(
      std::shared_ptr<MsgDataOutCache> item);
  bool hasDeferredOutboundForRelay(int64_t relayDbid) const;

  // ---- ratchet keys and stored messages
  // Sends the own published ratchet keys to a member (-1: every member); never throws.
  QCoro::Task<bool> sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId = -1);
  // The own keys to every member after an own asymmetric step (the engine's own sync sender).
  QCoro::Task<void> pushOwnRatchetKeys(int64_t channelDbid);
  // Asks a member for its published keys; never throws.
  QCoro::Task<bool> sendRatchetSyncRequest(int64_t channelDbid, int64_t toRelayUserId);
  // Creates the own sending state of a new encrypted channel once.
  QCoro::Task<void> initializeChannelRatchet(std::shared_ptr<const ZAQData> zaq,
                                             std::string channelUuid);
  QCoro::Task<int64_t> getChannelRatchetStateCount(std::string channelUuid);
  // Encrypts an own message as if sent (no "lc", no published key) and stores it; the
  // serial, or none when the store refused it.
  QCoro::Task<std::optional<int64_t>> encryptAndStoreTestMessage(int64_t channelDbid, MsgData msg);
  // Decrypts stored messages for display (see ProcBgMsgColdStartDecrypt).
  QCoro::Task<std::vector<MsgData>> decryptStoredMsgs(
      int64_t channelDbid, std::vector<std::shared_ptr<MsgDataEnc>> messages);
  QCoro::Task<std::optional<vessa::DateTime>> extractMessageTimestamp(
      int64_t channelDbid, std::shared_ptr<MsgDataEnc> message);
  QCoro::Task<std::optional<SentStamp>> extractSentStamp(int64_t channelDbid,
                                                         std::shared_ptr<MsgDataEnc> message);
  // The handler of control messages the inbound step hands them to (none: shown as they are).
  void setXtra(ProcBgMsgXtraAbstract* xtra);
  // The channel's history was cleared, and with it a member's chain may restart at its first
  // counter: the inbound duplicate checks forget what they knew of the channel.
  void forgetStoredInbound(int64_t channelDbid);
  ProcBgMsgInbound* inbound() { return ownInbound_.get(); }

  // ---- for the engine's services
  MyVessa& store() { return myVessa_; }
  UISendAbstract& uiSend() { return uiSend_; }
  NetworkSendAbstract& networkSend() { return networkSend_; }
  CryptoAbstract& crypto() { return *crypto_; }
  Clock& clock() { return clock_; }
  // Pairs "<channel>_<relay user>" asked for their keys during the current relay sync.
  std::set<std::string>& ratchetSyncRequested() { return ratchetSyncRequested_; }
  // Puts a message whose retry fell due back into the inbound queue (it is still counted as
  // pending work) and runs the loop unless the worker suspends or shuts down.
  void requeueInboundRetry(InMsgData msg);

  // ---- diagnostics
  QCoro::Task<std::string> debugQueueSummary(std::optional<int64_t> channelDbid);

  ProcProcessingCoordinator& coordinator() { return coordinator_; }
  const ProcProcessingCoordinator& coordinator() const { return coordinator_; }
  bool loopRunning() const { return loopRunning_; }
  size_t inQueueLength() const { return inMsgQue_.size(); }
  size_t outQueueLength() const { return outMsgQue_.size(); }
  size_t retryQueueLength() const { return retryMsgQue_.size(); }
  size_t pendingStoreCount() const { return pendingOutboundStores_.size(); }
  size_t draftCount(int64_t channelDbid) const;

 private:
  ProcBgMsg(MyVessa& myVessa, NetworkSendAbstract& networkSend, UISendAbstract& uiSend,
            ProcMsgInStepAbstract* inStep, Clock& clock, std::shared_ptr<CryptoAbstract> crypto);

  // "<error>" + line break + what can be told of where it came from (its type).
  static std::string errorWithTrace(const std::exception& e);

  // Starts the loop without waiting for it; its errors are logged.
  void startLoop();
  QCoro::Task<void> runLoopLogged();
  QCoro::Task<void> runPass();
  void kickProcLoopSoon();
  void scheduleAckRetryPoll();
  void statusCallbacks();
  bool isChannelBlockedByProcessingRun(int64_t channelDbid);
  void maybeFinalizeDrainingRelay(int64_t relayDbid);
  bool channelUsesRelay(int64_t channelDbid, int64_t relayDbid) const;
  void finishInbound(const QString& reason);
  bool hasWork() const;

  // One inbound message of the pass; `late` for the messages taken before the flush.
  QCoro::Task<void> processInbound(InMsgData msg, bool late);
  // The inbound step; a closure that is not the engine's own (checked by `guard`) counts as a
  // local failure.
  QCoro::Task<InboundStepResult> inboundStep(InMsgData& msg, const TaskScope::Guard& guard);
  QCoro::Task<void> encryptAndDefer(std::shared_ptr<OutMsgData> msg);

  // The turn of the own sending chain of the channel.
  TurnChain& sendChainOf(int64_t channelDbid);
  // Stamps, encrypts and saves inside the chain's turn; `storage` also encrypts the storage
  // form of an attachment message under the same context. A failure puts the chain back to
  // where it was (still inside the turn, so no other message used the position) and logs
  // "<where>: ratchet rolled back<rolledBackSuffix>" or "<where>: ROLLBACK FAILED: <error>".
  // The developer diagnostics name the step as `diagnosticsSource`.
  static constexpr const char* kEncryptOutSource = "_encryptOutMsg";
  struct Encrypted {
    CryptoContextResult ctx;
    vessa::Bytes wire;
    std::optional<vessa::Bytes> storage;
  };
  QCoro::Task<Encrypted> encryptInTurn(std::shared_ptr<OutMsgData> msg, bool storage,
                                       std::string where, std::string rolledBackSuffix,
                                       std::string diagnosticsSource = kEncryptOutSource);
  // Fills the message's bytes, counter and sender from an encryption.
  void takeEncrypted(OutMsgData& msg, Encrypted& encrypted);
  int64_t nextLogicalClock(int64_t channelDbid);
  std::shared_ptr<MsgDataOutCache> storeMirror(const OutMsgData& msg);
  size_t withdrawPendingStores(int64_t channelDbid, int64_t timestampMs);
  void sendSentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                      std::optional<int64_t> localSerial);
  // The drain's blocks; `quiet` (the emergency pass) without per-message lines.
  void drainInbound(std::map<int64_t, int64_t>& parkedPerChannel, bool quiet);
  // Writes the raw inbound message to the pending box; false when the box refused it. Throws
  // for a message without a channel.
  bool storeInPendingBox(const InMsgData& msg);
  // A message that failed locally for good: parked in the pending box (tried again while it
  // fails), after which its relay's acknowledgement may pass it; the loop is kicked then.
  QCoro::Task<void> parkLocalFailure(InboundReplayItemKey key, int64_t channelDbid, InMsgData msg);
  QCoro::Task<void> drainOutbound(bool quiet);
  void drainRetry(bool quiet);
  QCoro::Task<void> drainPendingStores(bool quiet);

  MyVessa& myVessa_;
  NetworkSendAbstract& networkSend_;
  UISendAbstract& uiSend_;
  ProcMsgInStepAbstract* inStep_;
  Clock& clock_;
  std::shared_ptr<CryptoAbstract> crypto_;
  ProcProcessingCoordinator coordinator_;
  ProcInboundFailureParker parker_{coordinator_, clock_};
  ProcBgMsgCryptoContext contexts_;

  bool loopRunning_ = false;
  bool ackRetryPollScheduled_ = false;
  std::deque<InMsgData> inMsgQue_;
  std::deque<std::shared_ptr<OutMsgData>> outMsgQue_;
  // The running pass's outgoing messages it has not begun: a reaction or a released draft
  // there was answered as queued already, so a suspend's drain that outlasts its wait for the
  // pass stores them with the rest.
  std::deque<std::shared_ptr<OutMsgData>> passOutBatch_;
  std::deque<std::shared_ptr<MsgDataOutCache>> retryMsgQue_;
  int64_t totalInbound_ = 0;
  int64_t totalOutbound_ = 0;
  int64_t totalRetry_ = 0;
  // channel -> relay key ("<relayDbid>:<sequence>") -> identities stored under it.
  std::map<int64_t, std::map<std::string, std::vector<std::string>>> storedInboundRelayKeys_;
  // channel -> relay -> (serial, sequence) of the newest message stored from it.
  std::map<int64_t, std::map<int64_t, std::pair<int64_t, int64_t>>> newestStoredFromRelay_;
  // A relay's numbering as this engine follows it. Nothing of it is stored: what a relay
  // numbered last is derived from the messages stored from it.
  struct RelayNumbering {
    uint64_t stream = 0;          // streams whose headers arrived
    int64_t streamTotal = 0;      // the newest stream's announced retained messages
    int64_t streamLastSeq = -1;   // and their last sequence
    bool streamChecked = true;    // its first message was compared with what is stored
    bool awaitingHeaders = false;  // registered again, its new stream not announced yet
    uint64_t windowFrom = 0;      // the stream from which its replay window's keys count
    std::optional<int64_t> latestSeq;  // the highest sequence of the current numbering seen
  };
  std::map<int64_t, RelayNumbering> relayNumbering_;
  // Replay-window key -> identity of the message accepted under it (pruned with the window).
  std::unordered_map<InboundReplayItemKey, std::string> seenIdentities_;
  void noteSeenIdentity(const InboundReplayItemKey& key, const std::string& identity);
  // Loads the channel's stored relay keys once.
  QCoro::Task<void> loadStoredInboundKeys(int64_t channelDbid);
  // What the relay numbered last as far as this device stored it.
  QCoro::Task<int64_t> latestStoredRelaySequence(int64_t relayDbid);
  // At the first message of a relay's new stream: whether the relay numbers below what was
  // stored from it, i.e. started over.
  QCoro::Task<void> checkRelayNumbering(const InMsgData& msg);
  void relayStartedOver(int64_t relayDbid, uint64_t stream, const std::string& why);
  // Its replay window starts anew with `stream`: the keys of what came before name nothing in
  // it. The number of items dropped.
  int restartReplayWindow(int64_t relayDbid, uint64_t stream);
  // A relay's replay ended while its stream's numbering is unchecked and none of its messages
  // waits in the queue.
  void settleUncheckedReplay(int64_t relayDbid);
  std::set<std::string> ratchetSyncRequested_;
  std::vector<PendingOutboundStore> pendingOutboundStores_;
  std::map<int64_t, std::vector<std::shared_ptr<OutMsgData>>> deferredDrafts_;
  WeakTagTable<OutMsgData, int64_t> deferredReleaseRelayForOutMsg_;
  WeakTagTable<MsgDataOutCache, int64_t> deferredReleaseRelayForRetryMsg_;
  std::function<void()> outMsgQueCallback_;
  std::function<void()> inMsgQueCallback_;
  std::function<QCoro::Task<void>(int64_t)> ratchetSyncSender_;
  std::map<int64_t, std::shared_ptr<TurnChain>> sendChains_;
  std::unique_ptr<TimerHandle> ackPollTimer_;
  std::unique_ptr<TimerHandle> kickTimer_;
  std::unique_ptr<ProcBgMsgColdStartDecrypt> coldStartDecrypt_;
  std::unique_ptr<ProcBgMsgRatchetSyncService> ratchetSyncService_;
  std::unique_ptr<ProcBgMsgInbound> ownInbound_;

  TaskScope scope_{"The message engine"};
};
