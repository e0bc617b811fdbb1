/*
 * Backs the developer page's buttons with coroutines that fake relay sync, background activity and
 * message send states, flip developer mode and check a numbered message burst. Commands go to the
 * worker through one lookup that throws when there is no worker; the debug path turns that throw
 * into a false answer. The longer runs first enter the application's task scope, and after a sleep
 * or a worker call they check the guard before they use the application state again. Results reach
 * the user as global alerts or log lines, so no widget is held across a suspension.
 */
#include "app/devtools/test_page_runs.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/devtools/relay_simulator_ui.h"
#include "app/proc/proc_main.h"
#include "app/proc/reply_waits.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

using namespace std::chrono_literals;

namespace test_page_runs {

constexpr int64_t kTpCheckChannel = 4;
// The loop index runs from 0 to 702, so with kCheckNewest at 1001 the last number expected is 1001
// - 702 = 299.
constexpr int64_t kTpCheckCount = 703;
// The alert texts spell these lengths out as literals (5s, 20s for four phases, 3s), so a change
// here needs the same change there.
constexpr std::chrono::milliseconds kTpSyncSpinnerLength{5000};
constexpr std::chrono::milliseconds kTpBgActivityPhase{5000};
constexpr std::chrono::milliseconds kTpSentStateLength{3000};
constexpr std::chrono::milliseconds kTpPrevMsgsWait{5000};

void log(const QString& line) { Qlog::log().info(line.toStdString()); }
void debug(const QString& line) { Qlog::log().debug(line.toStdString()); }
void warn(const QString& line) { Qlog::log().warning(line.toStdString()); }
void error(const QString& line) { Qlog::log().error(line.toStdString()); }
void fatal(const QString& line) { Qlog::log().fatal(line.toStdString()); }
void runFailed(const std::string& what) { Qlog::log().error("[TEST] run failed: " + what); }

QString tpFlag(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// Looks the worker up on each call instead of keeping a pointer. It throws when there is none, so
// a caller must be ready for an exception before a command is even sent.
ProcMain& tpWorker() {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
  return *proc;
}

// Without a channel the "channelId" key is left out of the map altogether rather than set to an
// empty value.
vessa::Map tpCommand(const char* command, std::optional<int64_t> channelId = std::nullopt) {
  vessa::Map params;
  params[vessa::Value("command")] = vessa::Value(std::string(command));
  if (channelId) params[vessa::Value("channelId")] = vessa::Value(*channelId);
  return params;
}

// A developer command; false when the worker refused it or could not be asked.
QCoro::Task<bool> tpAskDebug(vessa::Map params) {
  // Copied before the map is moved into the call, because the failure line below still needs the
  // name. The find result is dereferenced untested, so `params` must hold a "command" text, as the
  // maps from tpCommand do.
  const std::string name = params.find(vessa::Value("command"))->asText();
  try {
    QCoro::Task<bool> asking = tpWorker().debugCommands(std::move(params));
    co_return co_await std::move(asking);
  } catch (const std::exception& e) {
    Qlog::log().error("[TEST] debug command " + name + " failed: " + e.what());
  }
  co_return false;
}

// Awaits the answer and drops it, which gives startDetached a task without a result.
QCoro::Task<void> tpDropAnswer(QCoro::Task<bool> task) { co_await std::move(task); }

// Sent without waiting; only the log sees the answer.
void sendDebug(const char* command) {
  startDetached(tpDropAnswer(tpAskDebug(tpCommand(command))), runFailed);
}

QCoro::Task<void> tpSleep(std::chrono::milliseconds delay) {
  AppState& app = AppState::instance();
  co_await app.taskScope().sleep(app.clock(), delay);
}

QCoro::Task<void> relaySync() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  // The dbids are copied out first, so the sync calls below do not run while the map is being
  // iterated.
  std::vector<int64_t> relays;
  for (const auto& entry : app.connectionState.relayStateOnMap().entries())
    relays.push_back(entry.first);
  if (relays.empty()) {
    GlobalUIAlert::showError(QStringLiteral("Connect to at least one relay first"));
    co_return;
  }
  GlobalUIAlert::showInfo(QStringLiteral("Simulating relay sync (5s)..."), 2s);
  for (int64_t dbid : relays) AppActionsUI::procRelaySyncStart(dbid, dbid + 42);
  co_await tpSleep(kTpSyncSpinnerLength);
  // Has to come before the next use of `app`: the application state may have closed during the
  // sleep.
  guard.check();
  // Relays may have come or gone in the 5 s, so the map is read again and the end of the sync goes
  // to those connected now.
  relays.clear();
  for (const auto& entry : app.connectionState.relayStateOnMap().entries())
    relays.push_back(entry.first);
  for (int64_t dbid : relays) AppActionsUI::procRelaySyncDone(dbid);
  GlobalUIAlert::showSuccess(QStringLiteral("Relay sync simulation complete"));
}

QCoro::Task<void> bgActivity() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  std::vector<QString> names;
  for (const auto& [dbid, relay] : app.connectionState.relayStateOnMap().entries()) {
    // The phases below use three names, so further relays are ignored.
    if (names.size() == 3) break;
    const QString alias = text(relay->relayData->alias.value_or("")).trimmed();
    // A missing or blank alias falls back to the dbid: relay 7 is shown as "Relay 7".
    names.push_back(alias.isEmpty() ? QStringLiteral("Relay %1").arg(dbid) : alias);
  }
  while (names.size() < 3) names.push_back(QStringLiteral("Relay %1").arg(names.size() + 1));
  // From here on the list must not change, since a, b and c refer into it. One connected relay
  // named Home gives Home, Relay 2 and Relay 3.
  const QString& a = names[0];
  const QString& b = names[1];
  const QString& c = names[2];
  const std::vector<std::vector<QString>> phases = {
      {a + ": pulling cached messages", b + ": decrypting inbound queue"},
      {a + ": applying message batch 1/4", b + ": indexing attachment metadata",
       c + ": verifying sequence continuity"},
      {a + ": draining pending replay", c + ": downloading thumbnail previews"},
      {b + ": finalizing background updates", c + ": acking processed messages"}};
  GlobalUIAlert::showInfo(QStringLiteral("Simulating BG relay activity (20s)..."), 2s);
  for (size_t p = 0; p < phases.size(); ++p) {
    app.bgActivityState.update(true, phases[p],
                               QStringLiteral("Relays processing inbound work (%1/4)").arg(p + 1),
                               QString(), true);
    app.appStateNotify.notify();
    co_await tpSleep(kTpBgActivityPhase);
    guard.check();
  }
  // The last phase leaves the activity switched on; without this command its lines would stay
  // until something else replaced them.
  AppActionsUI::procBgActivity(
      UIBgActivityCmd(false, false, "No background work", std::vector<std::string>{}, ""));
  GlobalUIAlert::showSuccess(QStringLiteral("20-second BG relay activity simulation complete"));
}

// Shows the newest own message of the open chat space as failed or queued for a while.
QCoro::Task<void> sentState(bool failed) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  // The shared pointer keeps the chat space alive over the sleep, and the message is restored in
  // this one even when the user has opened another meanwhile.
  const ChannelStateUIPtr channel = app.currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Navigate into a chat channel before testing"));
    co_return;
  }
  MsgDataUIPtr mine;
  // The list is newest first, so the first own message met is the newest.
  for (const MsgDataUIPtr& message : channel->messages()) {
    if (message->me) {
      mine = message;
      break;
    }
  }
  if (!mine) {
    GlobalUIAlert::showError(QStringLiteral(
        "Send a message in this channel first — need at least one of your own messages"));
    co_return;
  }
  // The second argument is the sent flag and the third the failed flag: false with true shows a
  // failure, false with false a queued message.
  channel->setMessageSendState(mine, false, failed);
  AppActionsUI::notifyUI(*channel, true);
  GlobalUIAlert::showInfo(failed ? QStringLiteral("Message set to failed (3s)...")
                                 : QStringLiteral("Message set to queued (3s)..."),
                          2s);
  co_await tpSleep(kTpSentStateLength);
  guard.check();
  // The failed run clears the flag it set; the queued run hands the message's present flag back
  // unchanged.
  channel->setMessageSendState(mine, true, failed ? false : mine->sendFailed);
  AppActionsUI::notifyUI(*channel, true);
  GlobalUIAlert::showSuccess(QStringLiteral("Message restored to sent"));
}

QCoro::Task<void> developerMode() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const bool v = !app.settingsState.isDeveloperMode;
  warn(QStringLiteral("[TEST] set developer mode: ") + tpFlag(v));
  app.settingsState.isDeveloperMode = v;
  try {
    QCoro::Task<bool> storing = tpWorker().setDeveloperMode(v);
    co_await std::move(storing);
    guard.check();
    if (app.settingsState.userSettings) {
      app.settingsState.userSettings->showRelayAlerts = v;
      app.settingsState.userSettings->showRelayTotalCount = v;
    }
    // The worker gets a map with just the two settings that follow the developer flag, the same
    // two changed locally above.
    vessa::Map changed;
    changed[vessa::Value("showRelayAlerts")] = vessa::Value(v);
    changed[vessa::Value("showRelayTotalCount")] = vessa::Value(v);
    QCoro::Task<bool> settings = tpWorker().storeUserSettings(std::move(changed));
    co_await std::move(settings);
    guard.check();
  } catch (const TaskScopeClosed&) {
    // Passed on, so that a closing application is not reported as a failed store.
    throw;
  } catch (const std::exception& e) {
    error(QStringLiteral("[TEST] set developer mode failed: ") + QString::fromUtf8(e.what()));
    GlobalUIAlert::showError(QStringLiteral("Failed to store developer mode: ") +
                             QString::fromUtf8(e.what()));
    co_return;
  }
  GlobalUIAlert::showInfo(QStringLiteral("Developer mode set to ") + tpFlag(v), 2s);
}

// Checks that the chat space of dbid 4 holds the numbered burst messages, newest first.
QCoro::Task<void> checkMessages() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  debug(QStringLiteral("[TEST] check all messages"));
  const ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(kTpCheckChannel);
  if (!channel) {
    error(QStringLiteral("[TEST] button6() channel not found:  channelDbid: %1")
                .arg(kTpCheckChannel));
    co_return;
  }
  const QString name = text(secretFingerprint(channel->name()));
  const auto count = static_cast<int64_t>(channel->messagesLength());
  log(QStringLiteral("[TEST] 1 num messages to check: %1  %2").arg(count).arg(name));
  // With 400 messages present this asks for the 601 older ones and gives them 5 s to arrive.
  if (count < kCheckNewest) {
    AppActionsUI::getPrevMsgs(channel->dbid, kCheckNewest - count);
    co_await tpSleep(kTpPrevMsgsWait);
    guard.check();
    log(QStringLiteral("[TEST] 2 num messages to check: %1  %2")
              .arg(channel->messagesLength())
              .arg(name));
  }
  const MsgDataUIList& messages = channel->messages();
  for (int64_t i = 0; i < kTpCheckCount && i < static_cast<int64_t>(messages.size()); ++i) {
    const MsgDataUIPtr& message = messages[static_cast<size_t>(i)];
    const int64_t expected = kCheckNewest - i;
    // A substring test, so the number may stand anywhere in the message text.
    if (message->msgData.content().find(std::to_string(expected)) != std::string::npos) continue;
    log(QStringLiteral("[TEST] button6() message integrity check FAILED for msgSeq: %1")
              .arg(expected));
    // The message's kind, time and sender; its text stays out of the log.
    log(QStringLiteral("[TEST] ") + text(message->toString()));
    // One missing message shifts all later ones against their numbers, so nothing is learned from
    // going on after the first mismatch.
    break;
  }
  // Marks the end of the run, whether or not a mismatch was logged before it.
  log(QStringLiteral("[TEST] message integrity check COMPLETE for channel: ") + name);
}

QCoro::Task<void> lifecycleCommand(const char* command, int64_t channelDbid, QString success,
                                     QString failure, bool failureIsWarning) {
  QCoro::Task<bool> asking = tpAskDebug(tpCommand(command, channelDbid));
  // False stands for a refusal as well as for a worker that could not be asked, so the failure
  // text has to fit both.
  const bool ok = co_await std::move(asking);
  if (ok) {
    GlobalUIAlert::showSuccess(success);
  } else if (failureIsWarning) {
    GlobalUIAlert::showWarning(failure);
  } else {
    GlobalUIAlert::showError(failure);
  }
}

void burst(std::vector<ChannelStateUIPtr> channels, int64_t count) {
  RelaySimulatorUI& simulator = *AppState::instance().relaySimulator;
  // Hands over the channels and must come before burst(), which is given just the count.
  simulator.init(std::move(channels));
  startDetached(simulator.burst(count), runFailed);
}

}  // namespace test_page_runs
