// The developer commands of the background worker: one generic command whose parameter map
// names a sub-command (seeding test chat spaces, state dumps to the log, queue, storage and
// registration diagnostics, crypto-provider status and probe, test messages, a counter repair,
// message-lifetime test data and a clear check), and the crypto benchmark. Also the handlers
// of both commands.
//
// Sub-commands answer (success, message). A parameter of the wrong kind, a missing live state
// or any failure a sub-command does not handle itself is logged and answered as
// (false, "Error: <error>"). Log lines name channels by dbid only.
//
// Runs on the background worker's event loop over the actions' services, which outlive it.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/task_scope.h"
#include "core/data/records/share_pkg_data.h"
#include "core/proc/cmd/iso_cmd.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/share/share_pkg_result.h"
#include "vessa/value.h"

class AppActionsBG;
class CryptoIsolateManager;
class ProcBgEntry;

struct DebugCommandResult {
  bool success = false;
  std::string message;
};

class AppActionsBGDebug {
 public:
  using Reply = std::function<void(const IsoCmd& message)>;
  static constexpr int64_t kStorageDiagDefaultLimit = 2500;
  // The developer seed's dbid counter floor.
  static constexpr int64_t kChannelDbidFloor = 100;

  explicit AppActionsBGDebug(AppActionsBG& actions);
  ~AppActionsBGDebug();

  // Registers the handlers below. `actions` gives the operations once the services have
  // started (null before: the command then gets its failure answer).
  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGDebug*()> actions);

  // Runs the sub-command that "command" names; never throws.
  QCoro::Task<DebugCommandResult> debugCommand(vessa::Map params);
  // The benchmark's report as JSON text; throws what reading the settings or the run throws.
  QCoro::Task<std::string> runBenchmark(vessa::Map config);
  // Imports the developer seed package; a refused package or a failure shows only in the log.
  QCoro::Task<void> beta1SeedData();

  // ---- reports ----
  QCoro::Task<std::string> storageReport(int64_t channelDbid, int64_t limit);
  std::string providerReport() const;

  // ---- handlers: each sends exactly one reply through `reply` ----
  QCoro::Task<void> debugCmd(const DebugCmd& cmd, Reply reply);
  QCoro::Task<void> benchmarkCmd(const BenchmarkCmd& cmd, Reply reply);

 private:
  using Sub = QCoro::Task<DebugCommandResult> (AppActionsBGDebug::*)(vessa::Map params);
  struct SubCommand {
    const char* name;
    Sub run;
  };
  static const std::vector<SubCommand>& subCommands();

  QCoro::Task<DebugCommandResult> seed(vessa::Map params);
  QCoro::Task<DebugCommandResult> itestSeed(vessa::Map params);
  QCoro::Task<DebugCommandResult> itestSeedMulti(vessa::Map params);
  QCoro::Task<DebugCommandResult> test(vessa::Map params);
  QCoro::Task<DebugCommandResult> resetChannel(vessa::Map params);
  QCoro::Task<DebugCommandResult> logState(vessa::Map params);
  QCoro::Task<DebugCommandResult> lastConnectAttemptPlan(vessa::Map params);
  QCoro::Task<DebugCommandResult> lastResumePreferredRelays(vessa::Map params);
  QCoro::Task<DebugCommandResult> syncingRelays(vessa::Map params);
  QCoro::Task<DebugCommandResult> queueDiag(vessa::Map params);
  QCoro::Task<DebugCommandResult> storageDiag(vessa::Map params);
  QCoro::Task<DebugCommandResult> logRelayPools(vessa::Map params);
  QCoro::Task<DebugCommandResult> logRelays(vessa::Map params);
  QCoro::Task<DebugCommandResult> logChannels(vessa::Map params);
  QCoro::Task<DebugCommandResult> isChannelRegistered(vessa::Map params);
  QCoro::Task<DebugCommandResult> logSettings(vessa::Map params);
  QCoro::Task<DebugCommandResult> setCryptoMode(vessa::Map params);
  QCoro::Task<DebugCommandResult> getCryptoMode(vessa::Map params);
  QCoro::Task<DebugCommandResult> providerStatus(vessa::Map params);
  QCoro::Task<DebugCommandResult> probeProviders(vessa::Map params);
  QCoro::Task<DebugCommandResult> logMyself(vessa::Map params);
  QCoro::Task<DebugCommandResult> testSendAliasResponse(vessa::Map params);
  QCoro::Task<DebugCommandResult> testSendReaction(vessa::Map params);
  QCoro::Task<DebugCommandResult> fixChannelDbidCounter(vessa::Map params);
  QCoro::Task<DebugCommandResult> injectTestMessages(vessa::Map params);
  QCoro::Task<DebugCommandResult> verifyChannelPurge(vessa::Map params);

  // Imports a seed package through the share import; the stored package, or none and the
  // refusing result.
  QCoro::Task<std::pair<std::shared_ptr<SharePkgData>, SharePkgResult>> seedImport(
      std::shared_ptr<SharePkgData> pkg);
  // Imports an integration-test package; `label` starts the refusal's text.
  QCoro::Task<DebugCommandResult> importItest(std::shared_ptr<SharePkgData> pkg,
                                              const std::string& label, const char* done);
  // The message engine's crypto manager, or one of this object's when the engine has none.
  CryptoIsolateManager& cryptoManager() const;

  AppActionsBG& actions_;
  mutable std::shared_ptr<CryptoIsolateManager> ownManager_;
  // Last: closes first, so a sub-command that resumes after this object went ends there.
  TaskScope scope_{"AppActionsBGDebug"};
};
