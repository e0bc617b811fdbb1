/*
 * Looks up the "command" text of a parameter map in a fixed table of member functions and awaits
 * the one that matches. Its success flag and text travel back through debugCommand() to
 * debugCmd(), which sends them as the reply; benchmarkCmd() does the same for a benchmark run. The
 * sub-commands work on the live connection state, the message engine and the store, all reached
 * through actions_, and keep nothing between calls but a crypto manager made on demand. Methods
 * that go on using those services after a co_await take a guard from scope_ first and call check()
 * after the wait, because this object may have closed in the meantime. Seeding hands generated
 * packages to the share import instead of writing records here.
 */
#include "core/proc/debug/app_actions_bg_debug.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/bloc/conn_state.h"
#include "core/bloc/relay_pool_state.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "core/crypto/crypto_zaq.h"
#include "core/crypto/provider_benchmark_config.h"
#include "core/crypto/provider_benchmark_result.h"
#include "core/crypto/provider_time_text.h"
#include "core/data/beta1_data_gen.h"
#include "core/data/itest_data_gen.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_map.h"
#include "core/data/records/record_time.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/data/test_data_gen.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/bg/action_handler.h"
#include "core/proc/channels/app_actions_bg_share.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/relay/relay_state.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_provider_catalog.h"

namespace {

void info(const std::string& line) { Qlog::log().info(line); }

// Strings go in as they are and other values through std::to_string, so relay dbids and report
// lines share one helper. The values 3 and 7 with "," give "3,7"; an empty range gives an empty
// string.
template <typename Range>
std::string joined(const Range& values, const std::string& separator) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += separator;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
      out += v;
    else
      out += std::to_string(v);
  }
  return out;
}

// The parameters of a sub-command; a value of another kind than the one named throws.
class Params {
 public:
  // The text given here names the source of the map for the reader's errors.
  explicit Params(const vessa::Map& map) : reader_(map, "DebugCmd params") {}
  std::optional<int64_t> channelId() const { return reader_.optional<int64_t>("channelId"); }
  std::optional<std::string> text(const char* key) const {
    return reader_.optional<std::string>(key);
  }
  std::optional<int64_t> integer(const char* key) const { return reader_.optional<int64_t>(key); }
  // Gives the raw value without a check of its kind, for parameters that are neither text nor
  // integer; the caller tests for null and for the kind itself, as itestSeedMulti() does with its
  // list.
  const vessa::Value* present(const char* key) const { return reader_.present(key); }

 private:
  RecordMap reader_;
};

DebugCommandResult channelIdRequired() { return {false, "channelId parameter required"}; }

// Pads to two places for dates: 3 gives "03", 12 stays "12".
std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "2025-03-04" of a local date-time.
std::string dayText(const vessa::DateTime& t) {
  // fromMSecsSinceEpoch() yields local time, so the day is the one on this machine's calendar; a
  // moment shortly before midnight UTC can already belong to the next day here.
  const QDate day = QDateTime::fromMSecsSinceEpoch(RecordTime::toMillis(t)).date();
  return std::to_string(day.year()) + "-" + twoDigits(day.month()) + "-" + twoDigits(day.day());
}

}  // namespace

// Only keeps the reference. The services behind it are read at the time of use, so none of them
// has to exist yet when this object is built.
AppActionsBGDebug::AppActionsBGDebug(AppActionsBG& actions) : actions_(actions) {}

AppActionsBGDebug::~AppActionsBGDebug() = default;

// Built once, on the first call, and shared afterwards. Names are compared exactly, including
// case, so "injectTestMessages" and "log_state" must be sent just as written. A new sub-command
// needs the common signature, a declaration in the class and an entry here; without the entry it
// is answered as unknown.
const std::vector<AppActionsBGDebug::SubCommand>& AppActionsBGDebug::subCommands() {
  using D = AppActionsBGDebug;
  static const std::vector<SubCommand> table = {
      {"seed", &D::seed},
      {"itest_seed", &D::itestSeed},
      {"itest_seed_multi", &D::itestSeedMulti},
      {"test", &D::test},
      {"reset_channel", &D::resetChannel},
      {"log_state", &D::logState},
      {"get_last_connect_attempt_plan", &D::lastConnectAttemptPlan},
      {"get_last_resume_preferred_relays", &D::lastResumePreferredRelays},
      {"get_syncing_relays", &D::syncingRelays},
      {"itest_queue_diag", &D::queueDiag},
      {"itest_storage_diag", &D::storageDiag},
      {"log_relay_pools", &D::logRelayPools},
      {"log_relays", &D::logRelays},
      {"log_channels", &D::logChannels},
      {"is_channel_registered", &D::isChannelRegistered},
      {"log_settings", &D::logSettings},
      {"set_crypto_mode", &D::setCryptoMode},
      {"get_crypto_mode", &D::getCryptoMode},
      {"get_provider_status", &D::providerStatus},
      {"probe_providers", &D::probeProviders},
      {"myselfdata", &D::logMyself},
      {"test_send_alias_response", &D::testSendAliasResponse},
      {"test_send_reaction_message", &D::testSendReaction},
      {"fix_channel_dbid_counter", &D::fixChannelDbidCounter},
      {"injectTestMessages", &D::injectTestMessages},
      {"verifyChannelPurge", &D::verifyChannelPurge},
  };
  return table;
}

// ---- dispatch ----

QCoro::Task<DebugCommandResult> AppActionsBGDebug::debugCommand(vessa::Map params) {
  auto guard = scope_.enter();
  try {
    // text() yields a string of its own, so the name stays usable whatever happens to the map,
    // which is later moved into the sub-command. A "command" that is not text throws inside this
    // try and becomes an "Error: ..." answer.
    const auto command = Params(params).text("command");
    if (!command) co_return DebugCommandResult{false, "No command specified"};
    for (const auto& sub : subCommands()) {
      if (*command != sub.name) continue;
      // The map can be moved although this is a loop, because the branch returns before another
      // round could read it. The sub-command takes it by value, so its coroutine frame owns the
      // parameters over its own waits.
      DebugCommandResult result = co_await (this->*sub.run)(std::move(params));
      guard.check();
      co_return result;
    }
    Qlog::log().warning("[AABG] debugCommand: unknown command: " + *command);
    co_return DebugCommandResult{false, "Unknown command: " + *command};
  } catch (const TaskScopeClosed&) {
    // A closed scope is passed on, not turned into an answer: the object may be gone, and
    // unwinding keeps the rest of the coroutine from using its members. The other rethrows of this
    // exception serve the same purpose.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] debugCommand() error: ") + e.what());
    co_return DebugCommandResult{false, std::string("Error: ") + e.what()};
  }
}

// ---- seeding ----

QCoro::Task<DebugCommandResult> AppActionsBGDebug::seed(vessa::Map) {
  info("[AABG] debugCommand: seed database to live app");
  // beta1SeedData() handles a refused package and ordinary exceptions itself by logging them, so
  // the answer below says that the run ended; whether the package was imported has to be read from
  // the log.
  co_await beta1SeedData();
  co_return DebugCommandResult{true, "Seed database completed"};
}

QCoro::Task<void> AppActionsBGDebug::beta1SeedData() {
  auto guard = scope_.enter();
  try {
    info("[AABG] _beta1SeedData() seeding database for beta testers");
    auto imported = co_await seedImport(Beta1DataGen::getSeedDBTest());
    guard.check();
    // An empty pointer marks a refusal, and only then does the second half of the pair tell the
    // reason.
    if (!imported.first) {
      Qlog::log().error("[AABG] _beta1SeedData() error processing seed data: " +
                        std::string(sharePkgResultText(imported.second)));
      co_return;
    }
    info("[AABG] _beta1SeedData() database seeding complete");
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AABG] _beta1SeedData() error:\n") + e.what());
  }
}

QCoro::Task<std::pair<std::shared_ptr<SharePkgData>, SharePkgResult>> AppActionsBGDebug::seedImport(
    std::shared_ptr<SharePkgData> pkg) {
  // Seed packages take the share import's path, without the rules for packages fetched by code.
  AppActionsBGShare* share = actions_.shareActions.get();
  // Without share actions the result has the shape of a refused import, so both callers report it
  // through their usual refusal branch and need no separate null check.
  if (!share) co_return std::pair{std::shared_ptr<SharePkgData>(), SharePkgResult::error};
  auto imported = co_await share->importSharePkg(std::move(pkg));
  co_return imported;
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::importItest(std::shared_ptr<SharePkgData> pkg,
                                                               const std::string& label,
                                                               const char* done) {
  // `label` is a reference, and the callers pass a literal that becomes a temporary string. It
  // lives until the caller's whole co_await expression ends, so this coroutine must be awaited in
  // the very expression that calls it; a task stored and awaited later would read a dead string.
  auto guard = scope_.enter();
  auto imported = co_await seedImport(std::move(pkg));
  guard.check();
  if (!imported.first)
    co_return DebugCommandResult{
        false, label + " dedup error: " + std::string(sharePkgResultText(imported.second))};
  co_return DebugCommandResult{true, done};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::itestSeed(vessa::Map params) {
  info("[AABG] debugCommand: itest_seed");
  const Params p(params);
  // Each parameter is optional by itself and falls back to a default. The channel uuid has a fixed
  // default too, so two runs without parameters offer the import the same uuid; pass "channelUuid"
  // to get a distinct channel. A parameter of the wrong kind throws here, before anything is
  // imported.
  auto pkg =
      ItestDataGen::buildSeedPkg(p.text("authToken").value_or(ItestDataGen::defaultAuthToken()),
                                 p.text("channelName").value_or("itest-channel"),
                                 p.text("channelUuid").value_or("probe-lounge-ref-fallback0"),
                                 p.text("host").value_or(ItestDataGen::kDefaultHost),
                                 p.integer("port").value_or(ItestDataGen::kDefaultPort));
  co_return co_await importItest(std::move(pkg), "itest seed", "itest seed complete");
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::itestSeedMulti(vessa::Map params) {
  info("[AABG] debugCommand: itest_seed_multi");
  const Params p(params);
  std::vector<vessa::Map> relays;
  if (const vessa::Value* list = p.present("relays")) {
    // The throw is caught in debugCommand(), which answers "Error: itest_seed_multi: relays must
    // be a list".
    if (!list->isList()) throw std::invalid_argument("itest_seed_multi: relays must be a list");
    // Entries that are not maps are dropped without a message: a list of a map, a number and a map
    // yields two relays. A list with no map in it ends up like a missing one and is refused below.
    for (const auto& entry : list->asList())
      if (entry.isMap()) relays.push_back(entry.asMap());
  }
  if (relays.empty())
    co_return DebugCommandResult{false, "itest_seed_multi requires non-empty relays list"};
  auto pkg = ItestDataGen::buildMultiRelaySeedPkg(
      p.text("channelName").value_or("itest-multi-channel"),
      p.text("channelUuid").value_or("probe-plaza-mix-lounge-reffallbk"), relays);
  co_return co_await importItest(std::move(pkg), "itest multi seed", "itest multi seed complete");
}

// ---- small commands and state dumps ----

QCoro::Task<DebugCommandResult> AppActionsBGDebug::test(vessa::Map) {
  info("[AABG] debugCommand: test command");
  co_return DebugCommandResult{true, "Test command executed"};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::resetChannel(vessa::Map params) {
  const auto channel = Params(params).channelId();
  if (!channel) co_return channelIdRequired();
  const std::string id = std::to_string(*channel);
  info("[AABG] debugCommand: reset channel " + id);
  co_return DebugCommandResult{true, "Channel " + id + " reset"};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logState(vessa::Map) {
  const ConnState& conn = *actions_.connState;
  info("[AABG] debugCommand: log current state");
  info("[AABG] Channels: " + std::to_string(conn.channels().size()));
  info("[AABG] Relays: " + std::to_string(conn.relays().size()));
  info("[AABG] RelayPools: " + std::to_string(conn.relayPools().size()));
  co_return DebugCommandResult{true, "State logged to console"};
}

// The dbids are joined by commas without spaces, for example "4,9". An empty plan is still a
// success, with an empty message; the next two commands behave the same way.
QCoro::Task<DebugCommandResult> AppActionsBGDebug::lastConnectAttemptPlan(vessa::Map) {
  co_return DebugCommandResult{true, joined(actions_.connState->lastConnectAttemptPlan(), ",")};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::lastResumePreferredRelays(vessa::Map) {
  // A set: already ascending.
  co_return DebugCommandResult{true, joined(actions_.lastResumePreferredRelayDbids, ",")};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::syncingRelays(vessa::Map) {
  co_return DebugCommandResult{true, joined(actions_.procMsg->syncingRelays(), ",")};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::queueDiag(vessa::Map params) {
  auto guard = scope_.enter();
  // The optional goes on to the engine as it is, so a missing "channelId" is not refused here,
  // unlike in storageDiag().
  const auto channel = Params(params).channelId();
  const std::string text = co_await actions_.procMsg->debugQueueSummary(channel);
  guard.check();
  info("[ITEST][QUEUE_DIAG] " + text);
  co_return DebugCommandResult{true, text};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::storageDiag(vessa::Map params) {
  auto guard = scope_.enter();
  const Params p(params);
  const auto channel = p.channelId();
  if (!channel) co_return channelIdRequired();
  // An absent "limit" becomes 2500. The value bounds only the recent messages that storageReport()
  // loads and decrypts; the box readback in the same report does not get it.
  const int64_t limit = p.integer("limit").value_or(kStorageDiagDefaultLimit);
  const std::string report = co_await storageReport(*channel, limit);
  guard.check();
  info("[ITEST][STORAGE_DIAG] " + report);
  co_return DebugCommandResult{true, report};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logRelayPools(vessa::Map) {
  info("[AABG] debugCommand: log relay pools and their relays");
  for (const auto& pool : actions_.connState->relayPools())
    if (pool) info("Relay Pool: " + pool->toString());
  co_return DebugCommandResult{true, "Relay pools logged to console"};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logRelays(vessa::Map) {
  for (const auto& relay : actions_.connState->relays())
    if (relay) info("Relay: " + relay->toString());
  co_return DebugCommandResult{true, "Relays logged to console"};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logChannels(vessa::Map) {
  info("[AABG] debugCommand: log all channels");
  // Entries without a record are skipped, so there can be fewer lines here than the channel count
  // that log_state prints.
  for (const auto& channel : actions_.connState->channels())
    if (channel && channel->channelData) info("Channel: " + channel->channelData->toStringAll());
  co_return DebugCommandResult{true, "Channels logged to console"};
}

// The success flag carries the answer itself: it is true when at least one relay of the channel's
// pool is connected and also holds a channel id of 0 or more for this channel. False therefore
// covers a missing parameter, an unknown channel, a missing pool and a channel that is not ready,
// and only the message tells them apart.
QCoro::Task<DebugCommandResult> AppActionsBGDebug::isChannelRegistered(vessa::Map params) {
  const auto channel = Params(params).channelId();
  if (!channel) co_return channelIdRequired();
  const std::string id = std::to_string(*channel);
  auto state = actions_.connState->channelState(*channel);
  if (!state) co_return DebugCommandResult{false, "Channel not found: " + id};
  if (!state->relayPoolState)
    co_return DebugCommandResult{false, "No relay pool for channel: " + id};
  bool ready = false;
  std::vector<std::string> lines;
  for (const auto& relay : state->relayPoolState->relayStates()) {
    const bool connected = relay->status == RelayConnectionStatus::connected;
    auto mapped = relay->dbidToRelayChanId.find(*channel);
    // -1 stands for "this relay has no id for the channel", which is why 0 counts as a valid id in
    // the test below.
    const int64_t relayChanId = mapped == relay->dbidToRelayChanId.end() ? -1 : mapped->second;
    // Both conditions must hold on the same relay. Relay 7 connected with id 12 makes the channel
    // ready; relay 7 connected with -1 next to relay 8 disconnected with id 5 does not.
    if (connected && relayChanId >= 0) ready = true;
    lines.push_back("relay=" + std::to_string(relay->dbid()) + " connected=" +
                    (connected ? "true" : "false") + " relayChanId=" + std::to_string(relayChanId));
  }
  // Gives, for example, "relay=7 connected=true relayChanId=12 | relay=8 connected=false
  // relayChanId=-1". A pool without relays gives an empty report and ready=false.
  const std::string report = joined(lines, " | ");
  info("[AABG] is_channel_registered channel=" + id + " ready=" + (ready ? "true" : "false") + " " +
       report);
  co_return DebugCommandResult{ready, report};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logSettings(vessa::Map) {
  MyVessa& store = *actions_.myVessa;
  info("[AABG] debugCommand: log all settings");
  info("App Settings: " + store.appSettingsData()->toString());
  info("User Settings: " + store.userSettingsData()->toString());
  co_return DebugCommandResult{true, "Settings logged to console"};
}

// Changes nothing and reads no parameter; the name stays in the table, so a caller gets this
// explanation and not "Unknown command".
QCoro::Task<DebugCommandResult> AppActionsBGDebug::setCryptoMode(vessa::Map) {
  co_return DebugCommandResult{
      false,
      "set_crypto_mode removed \u2014 provider rotation is now automatic. Use combo 0 channels for "
      "plaintext pass-through."};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::getCryptoMode(vessa::Map) {
  co_return DebugCommandResult{
      true, "ZAQ provider rotation active. Use get_provider_status for details."};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::logMyself(vessa::Map) {
  info("[AABG] debugCommand: log MyselfData");
  info("MyselfData: " + actions_.myVessa->appSettingsData()->myself->toString());
  co_return DebugCommandResult{true, "MyselfData logged to console"};
}

// ---- crypto providers ----

CryptoIsolateManager& AppActionsBGDebug::cryptoManager() const {
  // The cast gives null when the engine runs another crypto class, and a CryptoZaq may still have
  // no manager; both cases lead to the fallback below. The choice is made anew on each call, so
  // once the engine has a manager it takes precedence, and a probe status held by the fallback no
  // longer shows in the report.
  if (auto* zaq = dynamic_cast<CryptoZaq*>(&actions_.procMsg->crypto()))
    if (zaq->manager()) return *zaq->manager();
  // Created on first need and then kept, so that a probe and a later status report meet the same
  // manager; a fresh one per call would have lost the probe's result. The member is mutable
  // because providerReport() is const and may be the first to come here.
  if (!ownManager_) ownManager_ = std::make_shared<CryptoIsolateManager>();
  return *ownManager_;
}

// Only reads what the manager already holds and starts no probe. Until probeProviders() has left a
// status there, the health lines are replaced by "Probe: not yet run". The first two lines are
// fixed text and do not depend on the manager.
std::string AppActionsBGDebug::providerReport() const {
  const CryptoIsolateManager& manager = cryptoManager();
  std::string out = "ZAQ Provider Rotation Status\nProvider rotation: ACTIVE\n";
  if (const auto& probe = manager.lastProviderStatus()) {
    out += "Last probe: " + ProviderTimeText::iso(probe->timestamp()) + "\n";
    out += "Health: " + probe->healthLabel() + "\n";
    for (const auto& result : probe->results()) out += "  " + result.toString() + "\n";
  } else {
    out += "Probe: not yet run\n";
  }
  out += "Metrics: " + manager.metrics().toString() + "\n";
  out += "Catalog providers:\n";
  // The catalog lists cipher ids per provider; each id is turned into its name, giving one
  // indented line per provider with the names separated by commas.
  for (const auto& [provider, ids] : ZaqProviderCatalog::entries()) {
    std::vector<std::string> names;
    for (int id : ids) names.push_back(CipherConstants::getCipherName(id));
    out += "  " + zaqCryptoProviderName(provider) + ": " + joined(names, ", ") + "\n";
  }
  return out;
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::providerStatus(vessa::Map) {
  co_return DebugCommandResult{true, providerReport()};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::probeProviders(vessa::Map) {
  auto guard = scope_.enter();
  try {
    CryptoIsolateManager& manager = cryptoManager();
    // The probe needs the shared pool running.
    co_await manager.initialize();
    guard.check();
    const ZaqProviderStatus status = co_await manager.probeProviders();
    guard.check();
    // Success means that the probe ran to its end. How the providers fared is in the summary
    // alone, so a poor result still comes back with true.
    co_return DebugCommandResult{true, status.summary()};
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // Caught here and not left to debugCommand(), so that the answer starts with "Probe failed: "
    // in place of the general "Error: ".
    co_return DebugCommandResult{false, std::string("Probe failed: ") + e.what()};
  }
}

// ---- test messages ----

namespace {

// The test messages' target: the fourth live channel.
std::shared_ptr<ChannelData> fourthChannel(const ConnState& conn) {
  const auto& channels = conn.channels();
  // The size is tested first, so index 3 is read only when it exists. The exception ends up in
  // debugCommand(): with three channels the caller sees "Error: index 3 is out of range: 3 live
  // channels".
  if (channels.size() < 4 || !channels[3] || !channels[3]->channelData)
    throw std::out_of_range("index 3 is out of range: " + std::to_string(channels.size()) +
                            " live channels");
  return channels[3]->channelData;
}

}  // namespace

QCoro::Task<DebugCommandResult> AppActionsBGDebug::testSendAliasResponse(vessa::Map) {
  auto guard = scope_.enter();
  const auto channel = fourthChannel(*actions_.connState);
  MsgData msg(SomebodyData::getRandoAlias(), MsgType::alias_response, IdUtilz::cuid2());
  // The message goes out through the worker's own send operation to a real channel, whereas
  // injectTestMessages() only has the engine encrypt and store its messages.
  co_await actions_.sendMessageFromBG(
      std::make_shared<OutMsgData>(channel->dbid, std::move(msg), 1, MsgOptions::noNotify));
  guard.check();
  co_return DebugCommandResult{true, "Test alias response send executed"};
}

QCoro::Task<DebugCommandResult> AppActionsBGDebug::testSendReaction(vessa::Map) {
  auto guard = scope_.enter();
  const auto channel = fourthChannel(*actions_.connState);
  Clock& clock = actions_.clock();
  const std::string sentAt = std::to_string(clock.nowMs());
  MsgData msg("\U0001F44D", MsgType::reaction, IdUtilz::cuid2(),
              {.content2 = sentAt, .reactionKey = clock.nowMs()});
  co_await actions_.sendMessageFromBG(
      std::make_shared<OutMsgData>(channel->dbid, std::move(msg), -1, MsgOptions::noNotify));
  guard.check();
  co_return DebugCommandResult{true, "Test reaction send executed"};
}

// ---- counter repair ----

QCoro::Task<DebugCommandResult> AppActionsBGDebug::fixChannelDbidCounter(vessa::Map) {
  // There is no co_await between reading the counter and storing it, so no other coroutine on this
  // event loop can take a dbid in between. Keep it that way when changing this method.
  MyVessa& store = *actions_.myVessa;
  info("[AABG] debugCommand: fix channel DBID counter");
  auto settings = store.appSettingsData();
  // Never lower: a counter below an existing dbid would hand that dbid out again.
  int64_t next = std::max(settings->channelDbid, kChannelDbidFloor);
  // The counter is the next dbid to give out, hence the + 1. With a counter of 104 and a highest
  // stored dbid of 131 it becomes 132; with a counter of 20 and no channels the floor makes it
  // 100; a counter of 150 above them stays at 150.
  for (const auto& [dbid, channel] : store.channelDataMap()) next = std::max(next, dbid + 1);
  settings->channelDbid = next;
  store.storeAppSettings(settings);
  info("App Settings: " + settings->toString());
  co_return DebugCommandResult{true, "we all good you dorks!!!"};
}

// ---- message-lifetime test data and the clear check ----

QCoro::Task<DebugCommandResult> AppActionsBGDebug::injectTestMessages(vessa::Map params) {
  auto guard = scope_.enter();
  const auto channel = Params(params).channelId();
  if (!channel) co_return channelIdRequired();
  const std::string id = std::to_string(*channel);
  // The channel has to be live in the connection state; a record that exists only in the store is
  // not enough.
  if (!actions_.connState->channelState(*channel))
    co_return DebugCommandResult{false, "Channel " + id + " not found"};
  info("[AABG] debugCommand: injectTestMessages for channel " + id);
  MyVessa& store = *actions_.myVessa;
  const std::string sender = store.appSettingsData()->myself->user->uuid;
  // Taken once, so the test points are all laid out from the same moment, however long the storing
  // takes.
  const auto now = RecordTime::localFromMillis(actions_.clock().nowMs());
  int injected = 0;
  int failed = 0;
  // One after another: each takes the channel's next own counter.
  for (const auto& point : TestDataGen::msgLifecycleTestPoints(now)) {
    MsgData msg("Lifecycle test: " + point.label + " (" + dayText(point.ts) + ")", MsgType::text,
                sender, {.timestamp = point.ts});
    const auto serial = co_await actions_.procMsg->encryptAndStoreTestMessage(*channel, msg);
    guard.check();
    // A message that could not be stored is counted and the loop goes on, so one failure does not
    // cost the remaining test points.
    if (!serial) {
      Qlog::log().warning("[AABG] injectTestMessages: failed to store " + point.label);
      ++failed;
    } else {
      ++injected;
    }
  }
  // Done before the clear command is sent, so that a page the UI may ask for in response is served
  // from the reset position.
  co_await store.msgBoxManager().resetPagination(*channel);
  guard.check();
  actions_.senders().sendUIClearChannelMessagesCmd(UIClearChannelMessagesCmd(*channel));
  // Read after the loop, so the logged index and totals already include the injected messages.
  const auto index = store.getOrCreateMsgBoxManagerData(*channel);
  info("[AABG] injectTestMessages: injected=" + std::to_string(injected) +
       " failed=" + std::to_string(failed));
  info("[AABG] injectTestMessages: manager channel=" + id + " msgIndex=" +
       std::to_string(index->nextIndex) + " totalMessages=" + std::to_string(index->totalMsgs) +
       " activeBox=" + index->active + " archived=" + std::to_string(index->archives.size()));
  // One failure is enough for a false answer even though the other messages stay stored: 12 stored
  // and 1 failed gives false with "Injected 12 test messages spanning 1 year (1 failed)".
  co_return DebugCommandResult{
      failed == 0, "Injected " + std::to_string(injected) + " test messages spanning 1 year (" +
                       (failed == 0 ? std::string("all ok") : std::to_string(failed) + " failed") +
                       ")"};
}

// Collects eight counts of what the channel still holds and answers true only if each of them is
// zero. It deletes nothing, so it is meant to run after a clear, and a channel that is no longer
// live cannot be checked, as the counts need its record.
QCoro::Task<DebugCommandResult> AppActionsBGDebug::verifyChannelPurge(vessa::Map params) {
  auto guard = scope_.enter();
  const auto channel = Params(params).channelId();
  if (!channel) co_return channelIdRequired();
  const std::string id = std::to_string(*channel);
  auto state = actions_.connState->channelState(*channel);
  if (!state || !state->channelData)
    co_return DebugCommandResult{false, "Channel " + id + " not found"};
  const ChannelData& record = *state->channelData;
  MyVessa& store = *actions_.myVessa;

  const int64_t msg = store.getOrCreateMsgBoxManagerData(*channel)->totalMsgs;
  const int64_t reactions = store.reactionsStore().getEntryCount(*channel, record.reactionsBoxCuid);
  const int64_t attachMeta =
      store.attachmentsStore().getEntryCount(*channel, record.attachmentsBoxCuid);
  const int64_t attachFiles = store.attachmentFileManager().getChannelFileCount(*channel);
  // An own copy stays valid during the wait below, even if the live state gets another record
  // meanwhile.
  const std::string uuid = record.uuid;
  // The four counts above are taken before this wait and the three below after it, so together
  // they are no single snapshot: a message that arrives in between can show up in the later counts
  // only.
  const int64_t ratchet = co_await actions_.procMsg->getChannelRatchetStateCount(uuid);
  guard.check();
  int64_t queuedOut = 0;
  // Uses find() because operator[] would add an empty entry for a channel with nothing queued, and
  // a check should not alter what it inspects.
  if (auto it = store.msgDataOutMap().find(*channel); it != store.msgDataOutMap().end())
    queuedOut = static_cast<int64_t>(it->second.size());
  const auto pendingIn = static_cast<int64_t>(store.getAllPendingMsgs(*channel).size());
  const int64_t unread = state->channelData->newMsgCount;

  // A single leftover decides: with seven zeros and unread=2 the check fails. The answer's text
  // does not say which count it was; the [PVERIFY] log line below lists them.
  const bool clean = msg == 0 && reactions == 0 && attachMeta == 0 && attachFiles == 0 &&
                     ratchet == 0 && queuedOut == 0 && pendingIn == 0 && unread == 0;
  info("[PVERIFY] channel=" + id + " clean=" + (clean ? "true" : "false") +
       " msg=" + std::to_string(msg) + " reactions=" + std::to_string(reactions) +
       " attachMeta=" + std::to_string(attachMeta) + " attachFiles=" + std::to_string(attachFiles) +
       " ratchet=" + std::to_string(ratchet) + " queuedOut=" + std::to_string(queuedOut) +
       " pendingIn=" + std::to_string(pendingIn) + " unread=" + std::to_string(unread));
  co_return DebugCommandResult{clean,
                               clean ? "Channel purge verification passed for " + id
                                     : "Channel purge verification FAILED for " + id +
                                           ". Check [PVERIFY] logs for residual bucket counts."};
}

// ---- storage report ----

QCoro::Task<std::string> AppActionsBGDebug::storageReport(int64_t channelDbid, int64_t limit) {
  auto guard = scope_.enter();
  MyVessa& store = *actions_.myVessa;
  const auto index = store.getOrCreateMsgBoxManagerData(channelDbid);
  auto recent = co_await store.getChannelRecentMsgs(channelDbid, limit);
  guard.check();
  // Counted before the list goes to decryption, so the report can set loaded against decrypted:
  // rawRecent=50 with decrypted=48 means that two messages did not come back.
  const size_t raw = recent.size();
  const auto decrypted = co_await actions_.procMsg->decryptStoredMsgs(channelDbid, recent);
  guard.check();
  // Type names in the order first seen.
  std::vector<std::pair<std::string, int64_t>> typeCounts;
  for (const auto& m : decrypted) {
    const std::string name(msgTypeName(m.type()));
    // A linear search in a vector keeps the order of first appearance, which a std::map would
    // replace by sorting. Messages of types A, B, A give "A: 2, B: 1".
    auto it = std::find_if(typeCounts.begin(), typeCounts.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == typeCounts.end())
      typeCounts.emplace_back(name, 1);
    else
      ++it->second;
  }
  std::vector<std::string> typeEntries;
  for (const auto& [name, count] : typeCounts)
    typeEntries.push_back(name + ": " + std::to_string(count));
  const BoxReadback readback = co_await store.msgBoxManager().diagBoxReadback(channelDbid);
  guard.check();

  // Both gaps are computed from the readback's own figures, not from the index values printed at
  // the front, so they agree with each other even if the index moved during the waits. A readback
  // with msgIndex 120, totalMessages 118 and 117 messages found gives boxAllocGap=3 and
  // totalVsReadbackGap=1.
  std::string report =
      "channel=" + std::to_string(channelDbid) + " msgIndex=" + std::to_string(index->nextIndex) +
      " totalMessages=" + std::to_string(index->totalMsgs) +
      " archives=" + std::to_string(index->archives.size()) + " rawRecent=" + std::to_string(raw) +
      " decrypted=" + std::to_string(decrypted.size()) + " typeCounts={" +
      joined(typeEntries, ", ") +
      "} boxReadbackTotal=" + std::to_string(readback.boxReadbackTotal) +
      " boxAllocGap=" + std::to_string(readback.msgIndex - readback.boxReadbackTotal) +
      " totalVsReadbackGap=" + std::to_string(readback.totalMessages - readback.boxReadbackTotal) +
      " missingSerials=" + std::to_string(readback.missingSerialsCount);
  // This field appears only when serials are missing, so whoever parses the report must treat it
  // as optional; perBox is present even when empty, as "[]".
  if (!readback.missingSampleFirst20.empty())
    report += " missingFirst20=[" + joined(readback.missingSampleFirst20, ", ") + "]";
  std::vector<std::string> perBox;
  for (const auto& box : readback.perBox)
    perBox.push_back(box.boxName + ":" + std::to_string(box.length));
  report += " perBox=[" + joined(perBox, ",") + "]";
  co_return report;
}

// ---- benchmark ----

QCoro::Task<std::string> AppActionsBGDebug::runBenchmark(vessa::Map config) {
  auto guard = scope_.enter();
  // Read before the manager is asked for, so a bad configuration throws before any crypto work
  // starts. Nothing is caught in this method; benchmarkCmd() turns the exception into the failure
  // reply.
  const ZaqBenchmarkConfig settings = ZaqBenchmarkConfig::fromJson(config);
  const ZaqBenchmarkResult result = co_await cryptoManager().runBenchmark(settings);
  guard.check();
  co_return result.toJsonString();
}

// ---- handlers ----

QCoro::Task<void> AppActionsBGDebug::debugCmd(const DebugCmd& cmd, Reply reply) {
  // Copied before the first wait: a coroutine frame keeps only the reference to `cmd`, and the
  // command itself may be gone when the answer is ready. benchmarkCmd() does the same.
  const int64_t id = cmd.id;
  const DebugCommandResult result = co_await debugCommand(cmd.params);
  reply(DebugResult(id, result.success, result.message));
}

QCoro::Task<void> AppActionsBGDebug::benchmarkCmd(const BenchmarkCmd& cmd, Reply reply) {
  const int64_t id = cmd.id;
  try {
    std::string json = co_await runBenchmark(cmd.config);
    // The reply carries either the report or the error text and leaves the other one empty, so the
    // receiver can go by the success flag.
    reply(BenchmarkResultCmd(id, true, std::move(json), std::nullopt));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // The run failed or timed out; the worker goes on.
    reply(BenchmarkResultCmd(id, false, std::nullopt, std::string(e.what())));
  }
}

void AppActionsBGDebug::registerHandlers(ProcBgEntry& entry,
                                         std::function<AppActionsBGDebug*()> actions) {
  // Static and without access to an object, so it can run before the operations exist. `actions`
  // is passed on without a move because the second registration needs it as well.
  registerActionHandler(entry, actions, &AppActionsBGDebug::debugCmd);
  registerActionHandler(entry, actions, &AppActionsBGDebug::benchmarkCmd);
}
