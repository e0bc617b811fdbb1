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
#include <memory>
#include <optional>
#include <string>

#include "app/proc/bg_worker_port.h"
#include "app/proc/reply_waits.h"
#include "core/async/clock.h"
#include "core/async/task_scope.h"
#include "vessa/value.h"

class IsoCmd;
class IsoInitResult;
class LevelLogger;
class ProcMainSink;

// What ProcMain needs of application state and actions that are not built yet.
struct ProcMainHooks {
  // AppState.isInitialized: a worker is re-created only once the application is initialised.
  std::function<bool()> isInitialized = [] { return false; };
  // AppActionsUI.resetUI.
  std::function<void()> resetUI = [] {};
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

  static constexpr const char* kStartupTimeoutText = "Background service did not start within 15 s";
  static constexpr const char* kRestartedText = "Background service restarted";
  static constexpr const char* kClosedText = "Background service closed";
  static constexpr const char* kNotConnectedText = "Background service not connected";
  static constexpr const char* kUnresponsiveAlert =
      "Background service unresponsive, restarting...";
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
  // Until the re-created worker's KnockKnockResult (at most 15 s).
  QCoro::Task<void> waitIsoReady();
  // Never fails. Returns at once when already closed or never started.
  QCoro::Task<void> close();

  // For the request table: the registry of pending waits, and sending one command (throws
  // BgServiceError without a port).
  ReplyWaits& replyWaits() { return waits_; }
  void send(const IsoCmd& cmd);
  // Where a worker error report for a pending request goes; by default it fails that request.
  void setRequestErrorHandler(std::function<void(int64_t id, const std::string& text)> handler);

  bool connected() const { return backgroundSendPort_ != nullptr; }
  bool healthCheckRunning() const;
  bool reCreating() const { return reCreating_; }
  bool isClosed() const { return closed_; }
  // The current worker's process id; 0 without one.
  int64_t workerProcessId() const;

  // The bridge's logger (Qlog.logErrorsOnly unless replaced, as tests do).
  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);

 private:
  explicit ProcMain(Options options);

  QCoro::Task<void> createIsolate(bool isReCreate);
  QCoro::Task<void> reCreateIsolate();
  void startReCreate();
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
  bool knockSinceHandshake_ = false;

  std::shared_ptr<const IsoInitResult> bufferedInitResult_;
  std::optional<std::string> bufferedStartupError_;
  ReplyWaits waits_;
  std::function<void(int64_t, const std::string&)> requestErrorHandler_;

  struct HealthTimer {
    std::unique_ptr<TimerHandle> next;  // none once cancelled
  };
  std::optional<HealthTimer> healthCheckTimer_;
  bool reCreating_ = false;
  bool closed_ = false;

  TaskScope scope_{"ProcMain"};
};
