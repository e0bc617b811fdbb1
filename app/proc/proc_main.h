// The UI worker's one client of the background worker: starts it (handshake, init result),
// receives everything it sends, probes it every 15 s and replaces it when it stops answering,
// passes sleep and wake on, and shuts it down.
//
// Lives on the UI thread. Every duration runs on the given Clock. Every wait for the worker
// is in one registry (`replyWaits`), which re-creation fails with "Background service
// restarted" and `close` with "Background service closed"; the request table adds its own
// waits there. Destroying a ProcMain closes its coroutines (TaskScope) and kills the worker
// without waiting for anything.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/proc/bg_worker_port.h"
#include "app/proc/proc_main_results.h"
#include "app/proc/reply_waits.h"
#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "vessa/value.h"

class ChannelData;
class ChatProfileData;
class ClearChannelMessagesResult;
class GetChannelDetailsResult;
class GetRecentMessagesResult;
class IsoCmd;
class IsoInitResult;
class LevelLogger;
class MsgDataAttachments;
class MsgDataUI;
class OrchestratorData;
class ProcMainSink;
class RelayData;
class RelayPoolData;
class SendMsgData;
class SendReactionCmd;
class SomebodyData;
class UpdateChannelLifecycleResult;
struct SendMsgAck;

// What ProcMain needs of the application state that owns it and of its actions; the state fills
// these in when it creates the proxy, so that the worker's client does not reach up into it.
struct ProcMainHooks {
  // AppState.isInitialized: a worker is re-created only once the application is initialised.
  std::function<bool()> isInitialized = [] { return false; };
  // AppActionsUI.resetUI.
  std::function<void()> resetUI = [] {};
  // AppActionsUI.restoreAfterReCreate: a re-created worker answered and knows nothing yet of
  // what the window shows.
  std::function<void()> reCreated = [] {};
  // AppInitPrefs.canForceRefreshFcmToken.
  std::function<bool()> canForceRefreshFcmToken = [] { return true; };
  // AppInitPrefs.getFcmTokenLastRefreshed, in milliseconds since the epoch.
  std::function<std::optional<int64_t>()> fcmTokenLastRefreshedMs = [] {
    return std::optional<int64_t>();
  };
  // FCM.forceRefreshToken: the new token, or none.
  std::function<QCoro::Task<std::optional<std::string>>()> forceRefreshFcmToken =
      []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
};

struct ProcMainOptions {
  // Null: the worker program beside the running executable.
  std::shared_ptr<BgWorkerLauncher> launcher;
  Clock* clock = nullptr;  // null: the system clock
  ProcMainHooks hooks;
  // Null: a sink that only logs.
  std::shared_ptr<ProcMainSink> sink;
};

class ProcMain {
 public:
  static constexpr std::chrono::milliseconds kHealthCheckPeriod{15000};
  static constexpr std::chrono::milliseconds kHealthProbeLimit{3000};
  static constexpr std::chrono::milliseconds kAliveProbeLimit{2000};
  // The handshake, the init result and a re-created worker's readiness, each.
  static constexpr std::chrono::milliseconds kStartupLimit{15000};
  static constexpr std::chrono::milliseconds kCloseLimit{15000};
  // How long a killed worker may take to go (and free its file locks).
  static constexpr std::chrono::milliseconds kExitLimit{5000};
  // A lost worker is replaced at once; each further loss in a row waits longer (1 s doubling
  // up to 60 s), so that a worker that dies at every start does not spin. A worker that has
  // run for kHealthyRun after it answered ends the row.
  static constexpr std::chrono::milliseconds kReCreateFirstBackoff{1000};
  static constexpr std::chrono::milliseconds kReCreateMaxBackoff{60000};
  static constexpr std::chrono::milliseconds kHealthyRun{60000};
  // The loss in a row that tells the user the service keeps stopping.
  static constexpr int kKeepsStoppingAfter = 3;
  // How long re-creation waits after `failuresInRow` losses in a row.
  static std::chrono::milliseconds reCreateDelay(int failuresInRow);

  static constexpr const char* kStartupTimeoutText = "Background service did not start within 15 s";
  static constexpr const char* kRestartedText = "Background service restarted";
  static constexpr const char* kClosedText = "Background service closed";
  static constexpr const char* kNotConnectedText = "Background service not connected";
  static constexpr const char* kUnresponsiveAlert =
      "Background service unresponsive, restarting...";
  static constexpr const char* kStoppedAlert = "Background service stopped, restarting...";
  // Followed by the whole seconds until the next try and " s".
  static constexpr const char* kKeepsStoppingAlert =
      "Background service keeps stopping, next try in ";
  static constexpr const char* kNotRestartedText = "Background service could not be restarted";
  static constexpr const char* kNotStoppedText =
      "Background service did not stop; restart the application";

  using Options = ProcMainOptions;

  // Starts the worker on `dataDir` and returns once its port has arrived, or without a port
  // when it could not start, ended first or stayed silent for 15 s (the reason then comes from
  // `getIsoInitResult`).
  static QCoro::Task<std::unique_ptr<ProcMain>> create(std::optional<std::string> dataDir,
                                                       Options options = {});
  ~ProcMain();
  ProcMain(const ProcMain&) = delete;
  ProcMain& operator=(const ProcMain&) = delete;

  // The worker's start-up snapshot; throws BgServiceError with the start-up error text.
  QCoro::Task<std::shared_ptr<const IsoInitResult>> getIsoInitResult();

  void pauseHealthCheck();
  void resumeHealthCheck();
  QCoro::Task<void> appResumeDesktop();
  QCoro::Task<void> appSleepDesktop();
  QCoro::Task<void> appWakeDesktop();
  // Until the re-created worker's own KnockKnockResult, told apart from answers to probes (at
  // most 15 s).
  QCoro::Task<void> waitIsoReady();
  // Never fails. Returns at once when already closed or never started.
  QCoro::Task<void> close();

  // For the request table: the registry of pending waits, and sending one command (throws
  // BgServiceError without a port).
  ReplyWaits& replyWaits() { return waits_; }
  void send(const IsoCmd& cmd);
  // Where a worker error report for a pending request goes; by default it fails that request.
  void setRequestErrorHandler(std::function<void(int64_t id, const std::string& text)> handler);

  // ---- the request table ----
  // Every request takes a fresh id (from 1) and waits for the reply of its command's class
  // with that id. Without a port a request fails at once and nothing is sent. A request
  // whose command a failed handler answers only with a worker error fails with that error's
  // text. Re-creation and `close` fail every pending request.
  static constexpr const char* kSupersededText = "Superseded by a newer request";
  static constexpr int64_t kRecentMessagesCount = 20;
  static constexpr int64_t kAttachmentMetaFirstBackoffMs = 200;
  static constexpr int64_t kAttachmentMetaMaxBackoffMs = 3000;

  // Chat spaces and their messages (proc_main_channels.cpp).
  QCoro::Task<std::shared_ptr<const GetRecentMessagesResult>> getRecentMessages(
      int64_t channelDbid);
  QCoro::Task<std::vector<MsgDataUI>> getPrevMsgs(int64_t channelDbid, int64_t limit,
                                                  std::optional<int64_t> ingestOrderLocal);
  QCoro::Task<ProcSharedChannel> getSharedChannel(std::string inviteCode);
  QCoro::Task<void> setSharedChannelAccepted(bool accept,
                                             std::optional<std::string> channelAlias = {},
                                             std::optional<std::string> notifyAlias = {},
                                             std::optional<bool> notifyEnabled = {});
  QCoro::Task<ProcOkError> shareChannel(int64_t channelDbid, std::string inviteCode,
                                        int64_t shareType, int64_t expirationMinutes,
                                        bool keepTags);
  QCoro::Task<std::shared_ptr<const GetChannelDetailsResult>> getChannelDetails(
      int64_t channelDbid);
  QCoro::Task<int64_t> addChannel(const ChannelData& channel);
  QCoro::Task<bool> updateChannel(int64_t channelDbid, vessa::Map changes);
  QCoro::Task<bool> deleteChannel(int64_t channelDbid, bool deleteForEveryone,
                                  bool notifyMembersOnLeave);
  QCoro::Task<std::shared_ptr<const UpdateChannelLifecycleResult>> updateChannelLifecycle(
      int64_t channelDbid, std::optional<int64_t> selectedDays);
  QCoro::Task<std::shared_ptr<const ClearChannelMessagesResult>> clearChannelMessages(
      int64_t channelDbid, bool notifyMembers);
  QCoro::Task<bool> reloadChannelMessages(int64_t channelDbid);
  // Sent with a fresh id in place of the one it carries.
  QCoro::Task<bool> sendReactionCmd(const SendReactionCmd& cmd);
  // The alias sent is the member's `alias2`, else `alias`, else uuid, trimmed.
  QCoro::Task<bool> setDisplayAlias(int64_t channelDbid, const SomebodyData& member);
  QCoro::Task<SendMsgAck> sendMessageWithAck(const SendMsgData& data);
  QCoro::Task<bool> sendMessage(const SendMsgData& data);
  // Fire-and-forget: true once sent; false (and an error line) without a port.
  bool viewChannel(int64_t channelDbid, std::optional<vessa::DateTime> lastSeenDate = {});
  bool setActiveViewingChannels(const vessa::IntSet& channelDbids);

  // Relays, pools and orchestrators (proc_main_relays.cpp).
  QCoro::Task<int64_t> addRelayOnly(const RelayData& relay);
  QCoro::Task<int64_t> addRelayAddToPools(const RelayData& relay, std::vector<int64_t> poolDbids);
  QCoro::Task<bool> addRelayToPool(int64_t relayDbid, int64_t poolDbid);
  QCoro::Task<bool> updateRelay(const RelayData& relay);
  QCoro::Task<bool> removeRelay(int64_t relayDbid);
  QCoro::Task<bool> connectRelay(int64_t relayDbid);
  QCoro::Task<bool> disconnectRelay(int64_t relayDbid);
  QCoro::Task<bool> setRelayActive(int64_t relayDbid, bool active);
  QCoro::Task<std::optional<ProcRelayPoolSnapshot>> addRelayPool(const RelayPoolData& pool);
  QCoro::Task<bool> updateRelayPool(const RelayPoolData& pool);
  QCoro::Task<bool> removeRelayPool(int64_t poolDbid);
  QCoro::Task<int64_t> addOrchestrator(const OrchestratorData& orchestrator);
  QCoro::Task<bool> updateOrchestrator(const OrchestratorData& orchestrator);
  QCoro::Task<bool> deleteOrchestrator(int64_t orchestratorDbid);
  QCoro::Task<ProcOkError> pingOrchestrator(int64_t orchestratorDbid);
  QCoro::Task<ProcProvisionedRelay> provisionOrchRelay(int64_t orchestratorDbid,
                                                       std::string relayClass, std::string alias);
  QCoro::Task<ProcOkError> reconcileOrchUltraPool(int64_t poolDbid);

  // Attachments (proc_main_attachments.cpp).
  QCoro::Task<ProcSendAttachments> sendAttachments(int64_t channelDbid,
                                                   std::vector<std::string> files, int64_t ts,
                                                   int64_t mode, int64_t resize, std::string text,
                                                   std::vector<std::string> names,
                                                   std::optional<std::string> package, bool strip,
                                                   std::string transferId);
  QCoro::Task<ProcPreparedAttachments> prepareAttachments(int64_t channelDbid, std::string package,
                                                          std::vector<std::string> files,
                                                          int64_t mode, int64_t resize,
                                                          std::vector<std::string> names,
                                                          bool stripMetadata);
  // None on success, else the error text.
  QCoro::Task<std::optional<std::string>> removePreparedAttachment(int64_t channelDbid,
                                                                   std::string package,
                                                                   std::string item);
  QCoro::Task<std::optional<std::string>> disposePreparedPackage(int64_t channelDbid,
                                                                 std::string package);
  QCoro::Task<std::optional<vessa::Bytes>> loadAttachmentThumbnail(int64_t channelDbid,
                                                                   std::string thumb);
  QCoro::Task<std::optional<vessa::Bytes>> loadAttachmentFile(int64_t channelDbid,
                                                              std::string file);
  QCoro::Task<std::shared_ptr<const MsgDataAttachments>> loadAttachmentsMetaFromBg(
      int64_t channelDbid, int64_t key);
  QCoro::Task<std::optional<std::string>> exportAttachmentToTemp(int64_t channelDbid,
                                                                 std::string file,
                                                                 std::string name);
  QCoro::Task<std::optional<std::string>> cancelAttachmentTransfer(int64_t channelDbid,
                                                                   std::string transferId);
  QCoro::Task<ProcOkError> retryAttachmentTransfer(int64_t channelDbid, int64_t key,
                                                   std::optional<std::string> transferId);
  QCoro::Task<ProcOkError> deleteAttachmentMessage(int64_t channelDbid, int64_t key,
                                                   std::optional<int64_t> ingestOrderLocal,
                                                   std::optional<std::string> transferId);
  // Sends nothing without a port.
  void cleanupTempAttachments();
  // Joined per message: one load for every concurrent caller; empty answers back off
  // (200 ms doubling up to 3 s), and a throttled call gives none at once.
  QCoro::Task<std::shared_ptr<const MsgDataAttachments>> loadAttachments(int64_t channelDbid,
                                                                         int64_t key);
  // Forgets the message's back-off; a running load is left alone.
  void resetAttachmentMetaLoadBackoff(int64_t channelDbid, int64_t key);

  // Profiles, settings and developer tools (proc_main_settings.cpp).
  QCoro::Task<std::vector<ChatProfileData>> getUserChatProfiles();
  QCoro::Task<bool> saveChatProfile(const ChatProfileData& profile);
  QCoro::Task<bool> deleteChatProfile(std::string profileId);
  QCoro::Task<bool> storeUserSettings(vessa::Map settings);
  QCoro::Task<bool> setDeveloperMode(bool enabled);
  // The result JSON text; none when the benchmark failed.
  QCoro::Task<std::optional<std::string>> runBenchmark(vessa::Map config);
  QCoro::Task<bool> debugCommands(vessa::Map params);
  QCoro::Task<bool> resetApp();
  // Sends at once; throws BgServiceError without a port.
  void storeAppSettings(vessa::Map settings);

  bool connected() const { return backgroundSendPort_ != nullptr; }
  bool healthCheckRunning() const;
  bool reCreating() const { return reCreating_; }
  // Workers lost in a row (stopped, unresponsive, or not started) since one last ran well.
  int failuresInRow() const { return failuresInRow_; }
  // A re-creation is waiting for its back-off.
  bool reCreatePending() const { return reCreatePending_; }
  bool isClosed() const { return closed_; }
  // The current worker's process id; 0 without one.
  int64_t workerProcessId() const;

  // The bridge's logger (Qlog.logErrorsOnly unless replaced, as tests do).
  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);

 private:
  explicit ProcMain(Options options);

  // Why a worker is replaced: it stopped answering (the user is told so at each re-creation),
  // or it ended or could not start (told by `workerLost`).
  enum class LossKind { unresponsive, stopped, notStarted };

  QCoro::Task<void> createIsolate(bool isReCreate);
  QCoro::Task<void> reCreateIsolate(LossKind kind);
  // Counts a lost worker and schedules its re-creation after the back-off; nothing before the
  // application is initialised, after close, or while a re-creation runs or waits.
  void workerLost(LossKind kind);
  QCoro::Task<void> reCreateOnNextTurn(LossKind kind);
  // A re-created worker's services are up.
  void workerReady();
  void startHealthCheckTimer();
  void stopHealthCheckTimer();
  void armHealthTick();
  QCoro::Task<void> healthTick();
  QCoro::Task<bool> isIsolateAlive(std::chrono::milliseconds timeout = kAliveProbeLimit);
  QCoro::Task<bool> isoKnockKnock(std::chrono::milliseconds timeout);
  QCoro::Task<bool> desktopSleep();
  QCoro::Task<bool> desktopWake();
  QCoro::Task<bool> lifecycleRequest(const IsoCmd& cmd, IsoCmdType reply);
  // Kills the current worker and waits (at most 5 s) for its exit; false when it did not go.
  QCoro::Task<bool> killWorker();
  QCoro::Task<void> procUIForceRefreshFcmToken(int64_t relayDbid);

  void isoMsgRcv(vessa::Value message);
  void handleMessage(const vessa::Value& message);
  void handleCommand(std::shared_ptr<const IsoCmd> cmd);
  void isoDone();
  void workerExited(BgWorkerChild* child, BgWorkerExit exit);
  void startupError(const std::string& text);
  void failPendingWaits(const std::string& text);

  // The request table's plumbing (proc_main_requests.cpp).
  int64_t nextRequestId() { return requestCounter_++; }
  // Registers the wait for the command's reply and sends; throws without a port.
  std::shared_ptr<ReplyWait> startRequest(const IsoCmd& cmd);
  // The reply to `cmd`; a task that fails at once when it cannot be sent.
  QCoro::Task<ReplyWait::Reply> request(const IsoCmd& cmd);
  // A worker error for a pending request: it fails the request when that is all a failed
  // handler of its command sends; otherwise the reply still comes and the error is only logged.
  // Sends a command whose reply is only logged; false (and an error line) without a port.
  bool sendUnanswered(const IsoCmd& cmd, const char* method);
  void requestError(int64_t id, const std::string& text);
  // The line a reply of the request table writes on arrival; false for other messages.
  static bool logRequestReply(const IsoCmd& reply);
  void failAttachmentMetaLoads(const std::string& text);

  Options options_;
  Clock& clock_;
  std::shared_ptr<ProcMainSink> sink_;
  std::optional<std::string> dataDir_;

  std::unique_ptr<BgWorkerChild> worker_;        // the current worker, until replaced
  BgWorkerChild* workerHandle_ = nullptr;        // cleared when its port ends
  BgWorkerChild* backgroundSendPort_ = nullptr;  // set by the handshake
  bool workerKilled_ = false;                    // its exit is ours, not an error
  std::shared_ptr<ReplyWait> pendingSendPort_;
  std::shared_ptr<ReplyWait> pendingExit_;
  // Since the handshake: probes sent and KnockKnockResults received. A re-created worker is
  // ready once the answers outnumber the probes (its own notice came).
  int64_t knocksSent_ = 0;
  int64_t knocksAnswered_ = 0;
  bool awaitingReady_ = false;  // a re-created worker whose notice has not come yet

  std::shared_ptr<const IsoInitResult> bufferedInitResult_;
  std::optional<std::string> bufferedStartupError_;
  ReplyWaits waits_;
  std::function<void(int64_t, const std::string&)> requestErrorHandler_;
  int64_t requestCounter_ = 1;  // 0 is for notifications and pinned replies, -1 for errors
  std::shared_ptr<ReplyWait> pendingShareAccept_;

  // One running metadata load per "<dbid>:<key>", and the callers that joined it.
  struct AttachmentMetaLoad {
    std::shared_ptr<const MsgDataAttachments> result;
    std::vector<std::shared_ptr<ReplyWait>> joined;
  };
  std::map<std::string, std::shared_ptr<AttachmentMetaLoad>> attachmentMetaInFlight_;
  std::map<std::string, int64_t> attachmentMetaBackoffUntil_;  // ms since the epoch
  std::map<std::string, int64_t> attachmentMetaBackoffMs_;

  struct HealthTimer {
    std::unique_ptr<TimerHandle> next;  // none once cancelled
  };
  std::optional<HealthTimer> healthCheckTimer_;
  bool reCreating_ = false;
  bool restartFailed_ = false;  // the last re-creation got no worker port
  int failuresInRow_ = 0;
  bool reCreatePending_ = false;
  std::unique_ptr<TimerHandle> reCreateTimer_;  // the back-off before the next re-creation
  std::unique_ptr<TimerHandle> healthyTimer_;   // ends the row once a worker has run well
  bool closed_ = false;

  TaskScope scope_{"ProcMain"};
};
