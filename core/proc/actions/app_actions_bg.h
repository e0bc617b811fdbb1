// The background worker's actions: the one object that owns every background service (the
// store facade, the connection state, the message engine, the reconnect loop, the lifecycle
// orchestrator and executor, the activity tracker) and the operations families that commands
// share. It is the engine's and the connection state's bridge to the UI worker
// (`UISendAbstract`): which decoded message goes to the UI, how unread counts rise, relay
// status, sync progress and background activity.
//
// `create` builds and initialises the services in a fixed order and makes the object the
// worker's `instance`; code that holds no reference to it reaches it there. Everything runs on
// the background worker's event loop.
//
// Its command operations live in the files of their family: sending messages and reactions
// (app_actions_bg_send.cpp), relay connections and the relay picture (app_actions_bg_relays.cpp).
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "core/proc/actions/bg_ui_senders.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/send_msg_ack.h"
#include "core/proc/conn/proc_bg_conn.h"
#include "core/proc/engine/out_msg_data.h"
#include "core/proc/msg/background_activity_emitter.h"
#include "core/proc/msg/processing_states.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/proc/seams/ui_send_abstract.h"
#include "core/utilz/qlog.h"
#include "vessa/value.h"

class AppActionsBGAttachmentSend;
class AppActionsBGAttachments;
class AppActionsBGChannels;
class AppActionsBGClear;
class AppActionsBGOrch;
class AppActionsBGShare;
class AppActionsBGRelays;
class AppActionsBGSettings;
class AppActionsBGPrepare;
class AppActionsBGTransfers;
class AppActionsBGView;
class AppActionsBGXtra;
class BackgroundActivityTracker;
class ChannelData;
class ConnState;
class CryptoAbstract;
class MyVessa;
class ProcBgEntry;
class ProcBgMsg;
class ProcBgMsgXtra;
class ProcLifecycleOrchestrator;
class ProcLifecycleSerialExecutor;
class RelayState;
class StoreKeyProvider;
namespace vessa {
class VessaImpl;
}

// What the worker program (or a test) gives the actions besides the data folder.
struct AppActionsBGOptions {
  // The store key's home; the credential store or the configuration directory when null.
  std::shared_ptr<StoreKeyProvider> storeKeys;
  // Time for every timed rule of the services; the system clock when null.
  Clock* clock = nullptr;
  // The reconnect loop's random source; a seeded generator when empty.
  ProcBgConn::Random random;
  // Opens the background log file and makes it the worker's logger (tests keep their own).
  bool openLogFile = true;
  // Where each log line goes besides the file (the port towards the UI worker).
  LogSendPort logSendPort;
  // Initialises the native cipher library, once per worker (tests whose process did already
  // leave it).
  bool initCipherLibrary = true;
  // The engine's crypto facade; its own when null.
  std::shared_ptr<CryptoAbstract> crypto;
  // The record store root the store opens its boxes in; the worker thread's own when null (a
  // test that runs two workers' actions on one thread gives each its own).
  vessa::VessaImpl* storeRoot = nullptr;
  // Reports an error that no caller waits for (the worker's guarded zone); logged when empty.
  std::function<void(const std::string& error)> uncaught;
  // Where the share relay listens ("host:port"); the build's share relay host and the share
  // port when empty.
  std::string shareRelayAddress;
};

class AppActionsBG : public UISendAbstract, public BackgroundActivityEmitter {
 public:
  static constexpr std::chrono::seconds kSendMsgLimit{30};
  static constexpr std::chrono::seconds kSendReactionLimit{15};
  // How long connectRelay watches an attempt already under way, and how often it looks.
  static constexpr std::chrono::seconds kConnectInFlightLimit{7};
  static constexpr std::chrono::milliseconds kConnectInFlightPoll{100};
  static constexpr const char* kNotInitialized =
      "AppActionsBG not initialized. Call AppActionsBG.create() first.";
  static constexpr const char* kBgLogFileName = "qex_bg.log";

  AppActionsBG(BgUISenders::Send send, AppActionsBGOptions options = {});
  ~AppActionsBG() override;
  AppActionsBG(const AppActionsBG&) = delete;
  AppActionsBG& operator=(const AppActionsBG&) = delete;

  // Makes the actions, initialises them and makes them the worker's instance. Throws what
  // initialisation throws.
  static QCoro::Task<std::unique_ptr<AppActionsBG>> create(std::string appDataDir,
                                                           BgUISenders::Send send,
                                                           AppActionsBGOptions options = {});
  // The initialised actions; throws std::logic_error kNotInitialized before `create` ends.
  static AppActionsBG& instance();
  // The start-up order; a second call logs a warning and changes nothing.
  QCoro::Task<void> initialize(std::string appDataDir);

  // ---- UISendAbstract ----
  QCoro::Task<void> sendUI(int64_t channelDbid, const MsgDataUI& msg) override;
  QCoro::Task<void> relayConnectionStateUI(int64_t relayDbid, RelayConnectionStatus status,
                                           std::optional<vessa::DateTime> lastConnected) override;
  void sendUISentStatus(int64_t channelDbid, int64_t timestampMs, bool success,
                        std::optional<int64_t> localSerial) override;
  void sendUIRelaySyncStart(int64_t relayDbid, int64_t count) override;
  void sendUIRelaySyncDone(int64_t relayDbid) override;
  void sendUITotalMsgCount(int64_t relayDbid, int64_t count) override;
  void sendRelayConnectionError(int64_t relayDbid, RelayConnectionStatus status) override;
  void sendUIForceRefreshFcmToken(int64_t relayDbid) override;
  void beginBackgroundActivity(const std::string& id, const std::string& detail,
                               const std::string& label) override;
  void updateBackgroundActivity(const std::string& id, const std::string& detail) override;
  void endBackgroundActivity(const std::string& id,
                             std::optional<std::string> lingerDetail = std::nullopt) override;
  bool isBgActivityIdle() const override;
  // ---- BackgroundActivityEmitter ----
  void sendUIBgActivity(bool busy, bool visible, const QString& summary, const QStringList& details,
                        const QString& totals) override;

  // Adds 1 to the channel's unread count and stores it; the new count (0, logged, for a channel
  // that is not live).
  int64_t incNewMsgCount(int64_t channelDbid);

  // ---- start-up ----
  // The channel snapshots (map forms) of every live channel, in order; empty when any fails.
  std::vector<vessa::Map> getAllChannels();
  // The snapshot of one channel with its message count and live pool; none on failure.
  std::optional<vessa::Map> channelState2UI(const ChannelData& channel);
  IsoInitResult startupSnapshot();

  // ---- sending ----
  QCoro::Task<SendMsgAck> sendMessageFromUI(const SendMsgCmd& cmd);
  QCoro::Task<bool> sendReactionMessageFromUI(const SendReactionCmd& cmd);
  // Queues a message that a background operation built; true at once.
  QCoro::Task<bool> sendMessageFromBG(std::shared_ptr<OutMsgData> msg);

  // ---- relays ----
  QCoro::Task<bool> connectRelay(int64_t relayDbid);
  QCoro::Task<bool> waitForRelayConnectAttempt(std::shared_ptr<RelayState> relay,
                                               int64_t relayDbid);
  // The whole relay picture for the UI worker.
  IsoRelayState relayState() const;
  void sendRelayDataToUI();

  // ---- handlers: each sends its reply through `reply` ----
  using Reply = std::function<void(const IsoCmd& message)>;
  QCoro::Task<void> procSendMsgCmd(const SendMsgCmd& cmd, Reply reply);
  QCoro::Task<void> procSendReactionCmd(const SendReactionCmd& cmd, Reply reply);
  QCoro::Task<void> connectRelayCmd(const ConnectRelayCmd& cmd, Reply reply);
  QCoro::Task<void> desktopSuspendCmd(const DesktopSuspendCmd& cmd, Reply reply);
  QCoro::Task<void> desktopWakeCmd(const DesktopWakeCmd& cmd, Reply reply);
  // Always answers CloseResult with id 0, also when the suspend failed.
  QCoro::Task<void> closeCmd(const CloseCmd& cmd, Reply reply);
  QCoro::Task<void> resetAppCmd(const ResetAppCmd& cmd, Reply reply);
  // Registers the handlers above. `actions` gives the actions once the services have started
  // (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBG*()> actions);
  static void registerLifecycleHandlers(ProcBgEntry& entry, std::function<AppActionsBG*()> actions);

  // ---- suspend, wake, reset ----
  // Run one suspend (resume) through the lifecycle executor, after every operation queued
  // before it. A failure moves the lifecycle to error and is thrown
  // (ProcLifecycleOperationException).
  QCoro::Task<void> desktopSuspend();
  QCoro::Task<void> isolateSuspend();
  QCoro::Task<void> desktopWake();
  QCoro::Task<void> suspendCore();
  QCoro::Task<void> resumeCore();
  // Replays parked inbound messages 750 ms, 2 s and 5 s from now, each when any are pending.
  void schedulePostResumePendingReplay();
  static constexpr std::chrono::milliseconds kPostResumeReplayDelays[] = {
      std::chrono::milliseconds(750), std::chrono::milliseconds(2000),
      std::chrono::milliseconds(5000)};
  // Stops every connect and the engine's loop for good, closes the relays and erases the
  // store and both log files. False when closing or erasing failed.
  QCoro::Task<bool> resetApp();
  void deleteResetArtifacts();

  const BgUISenders& senders() const { return senders_; }
  Clock& clock() const { return clock_; }

  // ---- fields (the services are set once, by initialisation) ----
  bool initialized = false;
  // The viewing state the view commands keep (the channels on screen now, and every channel
  // viewed or made active since this worker started); the view actions' own after start-up
  // (tests may put another); none: nothing is on screen or viewed.
  const AppActionsBGView* viewing = nullptr;
  std::string appDataDir;
  // Relays that were syncing when the last suspend began, and those preferred at the last
  // resume (kept for the suspend and resume operations).
  std::set<int64_t> suspendSyncingRelayDbids;
  std::set<int64_t> lastResumePreferredRelayDbids;
  // Destroyed in reverse order: the loop first, then the connection state (whose relays call
  // into the engine), then the engine, then the store under them all.
  std::unique_ptr<MyVessa> myVessa;
  std::unique_ptr<ProcBgMsg> procMsg;
  // The control messages' handler, set on the engine, and its view of these actions.
  std::unique_ptr<AppActionsBGXtra> xtraActions;
  std::unique_ptr<ProcBgMsgXtra> procMsgXtra;
  std::unique_ptr<ConnState> connState;
  std::unique_ptr<ProcBgConn> procConn;
  std::unique_ptr<ProcLifecycleOrchestrator> lifecycleOrchestrator;
  // The orchestrator operations and the ultra-pool scheduler they hold.
  std::unique_ptr<AppActionsBGOrch> orchActions;
  std::unique_ptr<ProcLifecycleSerialExecutor> lifecycleExecutor;
  std::unique_ptr<BackgroundActivityTracker> backgroundActivityTracker;
  // The settings, people and clearing operations, over the same store and channels.
  std::unique_ptr<AppActionsBGSettings> settingsActions;
  std::unique_ptr<AppActionsBGClear> clearActions;
  // Paging and viewing (stored messages read back through the engine), attachment reading and
  // export, the transfers' registries with retry and cancel, the picker's prepared packages
  // and the attachment send (its notification through the engine).
  std::unique_ptr<AppActionsBGView> viewActions;
  std::unique_ptr<AppActionsBGTransfers> transferActions;
  std::unique_ptr<AppActionsBGAttachments> attachmentActions;
  std::unique_ptr<AppActionsBGPrepare> prepareActions;
  std::unique_ptr<AppActionsBGAttachmentSend> attachmentSendActions;
  // Channel management and sharing, over the same store, connection state and engine.
  std::unique_ptr<AppActionsBGChannels> channelActions;
  std::unique_ptr<AppActionsBGShare> shareActions;
  // Relay and relay-pool administration, over the same store and connection state.
  std::unique_ptr<AppActionsBGRelays> relayActions;

 private:
  void reportUncaught(const std::string& error) const;
  // Runs one whole suspend or resume through the lifecycle executor between its two log
  // lines ("[AABG] <name>() <startText>" and "... complete"); a failure moves the lifecycle to
  // error and is thrown on.
  QCoro::Task<void> runLifecycleOperation(ProcLifecycleOperation operation,
                                          std::function<QCoro::Task<void>()> core, std::string name,
                                          std::string startText);
  QCoro::Task<void> postResumePendingReplay(std::chrono::milliseconds delay);
  // The engine's suspend drain into the store and its replay of parked inbound messages.
  QCoro::Task<void> drainEngineQueues();
  QCoro::Task<void> replayPendingMessages();
  // What the orchestrator operations need of the relay administration (`relayActions`):
  // storing a relay with a live, unconnected state (its dbid, or -1) and removing one from its
  // pools, the store and the live state (closed first).
  AppActionsBGOrch::Hooks orchHooks();

  BgUISenders senders_;
  AppActionsBGOptions options_;
  Clock& clock_;
  TaskScope scope_{"AppActionsBG"};
};
