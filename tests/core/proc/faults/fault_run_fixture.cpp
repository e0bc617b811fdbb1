#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "core/async/clock.h"
#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data_enc.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/attachments/app_actions_bg_attachment_send.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/channels/app_actions_bg_channels.h"
#include "core/proc/channels/app_actions_bg_share.h"
#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/relays/app_actions_bg_relays.h"
#include "core/proc/view/app_actions_bg_view.h"
#include "core/relay/relay_state.h"
#include "core/store_key/file_store_key_provider.h"
#include "tests/core/async/end_waits.h"
#include "tests/core/async/run_task.h"
#include "tests/core/proc/faults/channel_join.h"
#include "tests/core/proc/faults/fault_run.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/relay/relay_test_support.h"
#include "vessa/vessa_impl.h"

namespace vornel_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "fault-relay-token";
// Virtual time moves at most this many times faster than real time, so that the time limits
// of relay calls (which run in real time) do not pass before a loaded machine answers.
constexpr int kTimeFactor = 10;
constexpr auto kStep = 20ms;
// How long the workers may take to settle once the faults stop, in real time.
constexpr auto kSettleLimit = 45s;

// A fresh invite code (the form users are given) drawn from the run's seed.
std::string inviteCodeOf(std::mt19937_64& rng) {
  const std::string hex = "0123456789abcdef";
  std::string code;
  for (char c : std::string("xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx"))
    code += c == 'x' ? hex[rng() % 16] : c;
  return code;
}

const char* modeText(RelayMode mode) {
  switch (mode) {
    case RelayMode::single:
      return "single";
    case RelayMode::mirror:
      return "mirror";
    case RelayMode::multi:
      return "failover";
    default:
      return "other";
  }
}

std::string classOf(const vessa::Map& m) {
  const vessa::Value* name = m.find(vessa::Value("isoCmd"));
  return name && name->isText() ? name->asText() : "";
}

using Reply = std::function<void(const IsoCmd& message)>;

// Runs one handler on its own copy of the command (the handler reads it after its waits).
template <typename Owner, typename Cmd>
QCoro::Task<void> runHandler(Owner* owner, QCoro::Task<void> (Owner::*handler)(const Cmd&, Reply),
                             Cmd cmd, Reply reply) {
  co_await (owner->*handler)(cmd, std::move(reply));
}

// The commands of a join, each to the handler the worker program gives it.
QCoro::Task<void> handleJoinCommand(AppActionsBG& a, const IsoCmd& cmd, Reply reply) {
  if (auto c = dynamic_cast<const AddRelayPoolCmd*>(&cmd))
    return runHandler(a.relayActions.get(), &AppActionsBGRelays::addRelayPoolCmd, *c, reply);
  if (auto c = dynamic_cast<const AddRelayAddPoolsCmd*>(&cmd))
    return runHandler(a.relayActions.get(), &AppActionsBGRelays::addRelayAddPoolsCmd, *c, reply);
  if (auto c = dynamic_cast<const AddChannelCmd*>(&cmd))
    return runHandler(a.channelActions.get(), &AppActionsBGChannels::addChannelCmd, *c, reply);
  if (auto c = dynamic_cast<const ShareChannelCmd*>(&cmd))
    return runHandler(a.shareActions.get(), &AppActionsBGShare::shareChannelCmd, *c, reply);
  if (auto c = dynamic_cast<const GetSharedChannelCmd*>(&cmd))
    return runHandler(a.shareActions.get(), &AppActionsBGShare::getSharedChannelCmd, *c, reply);
  if (auto c = dynamic_cast<const SetSharedChannelConfirmationCmd*>(&cmd)) {
    return runHandler(a.shareActions.get(), &AppActionsBGShare::setSharedChannelConfirmationCmd, *c,
                      reply);
  }
  throw std::invalid_argument("not a command of a join");
}

// Turns the event loop and moves the virtual clock along with real time (kTimeFactor times
// faster), in steps of at most kStep.
class Pump {
 public:
  explicit Pump(VirtualClock& clock) : clock_(clock) { real_.start(); }

  void run(std::chrono::milliseconds span) {
    std::chrono::milliseconds moved{0};
    while (moved < span) moved += turn();
  }
  // Until `done` holds or `limit` of real time passed.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count()) return false;
      turn();
    }
    return true;
  }

 private:
  std::chrono::milliseconds turn() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    // The relays' and the crypto pool's threads need the processor more than this loop.
    std::this_thread::sleep_for(1ms);
    const qint64 real = real_.restart();
    const auto step = std::min<std::chrono::milliseconds>(
        kStep, std::chrono::milliseconds(std::max<qint64>(1, real) * kTimeFactor));
    clock_.advance(step);
    return step;
  }

  VirtualClock& clock_;
  QElapsedTimer real_;
};

// One send the run made and what its sender was told.
struct Sent {
  std::string text;
  int64_t timestampMs = 0;
  // Its place among the run's sends and clears.
  uint64_t order = 0;
  bool answered = false;
  bool counted = false;  // told it succeeded or was queued
  // The handler; one that ended without a reply (its actions went) answered nothing: the
  // worker's entry answers that as a failure.
  std::shared_ptr<Running<Done>> task;
  bool settled() const { return answered || (task && task->ended()); }
};

struct Reaction {
  int64_t target = 0;
  std::string emoji;
  bool counted = false;
  uint64_t order = 0;
};

// One worker's actions on its data folder, made again on the same folder when restarted.
class Side {
 public:
  Side(std::string name, std::filesystem::path base, VirtualClock& clock, uint64_t seed,
       std::string shareRelay)
      : name(std::move(name)),
        dir(base / this->name / "data"),
        keys(base / this->name / "keys"),
        clock_(clock),
        seed_(seed),
        shareRelay_(std::move(shareRelay)) {
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(keys);
  }
  ~Side() { stop(); }

  // Clears the first run's demonstration relays and channels: the folder starts empty.
  void clearFirstRunSeed() {
    vessa::VessaImpl root;
    auto store = runTask(MyVessa::init1(dir.string(), root, nullptr, keyProvider()));
    store->init2();
    removeStoreSeed(*store);
    store.reset();
    root.close();
  }

  void start(Pump& pump) {
    root_ = std::make_unique<vessa::VessaImpl>();
    AppActionsBGOptions options;
    options.storeKeys = keyProvider();
    options.clock = &clock_;
    options.openLogFile = false;
    options.storeRoot = root_.get();
    options.shareRelayAddress = shareRelay_;
    options.random = [gen = std::make_shared<std::mt19937_64>(mixSeed(seed_ ^ ++starts_))](
                         int bound) { return bound > 0 ? int((*gen)() % uint64_t(bound)) : 0; };
    auto made = startTask(AppActionsBG::create(
        dir.string(), [this](const IsoCmd& m) { onUI(m.toMap()); }, options));
    pump.until([&] { return made->ended(); }, 60s);
    if (made->failure) std::rethrow_exception(made->failure);
    if (!made->ended()) throw std::runtime_error(name + ": the actions did not start");
    actions = std::move(*made->value);
    AppActionsBG* a = actions.get();
    view = std::make_unique<AppActionsBGView>(
        *a->myVessa, [a](int64_t d) { return a->connState->channelState(d); },
        [a] { return a->connState->channels(); }, [](const IsoCmd&) {},
        [a](int64_t d, MsgEncList l) { return a->procMsg->decryptStoredMsgs(d, std::move(l)); },
        [a](int64_t d, std::shared_ptr<MsgDataEnc> e) {
          return a->procMsg->extractMessageTimestamp(d, std::move(e));
        },
        clock_);
    showChannel();
    actions->viewing = view.get();
  }
  // The channel is on screen (what arrives for it reaches the UI).
  void showChannel() {
    if (view && channelDbid >= 0) view->setActiveViewingChannels(vessa::IntSet{channelDbid});
  }

  // Runs one lifecycle step of the actions (suspend, wake) to its end; its error, if any.
  std::optional<std::string> lifecycle(Pump& pump, QCoro::Task<void> step) {
    auto running = startTask(std::move(step));
    if (!pump.until([&] { return running->ended(); }, 60s)) return "did not end";
    if (!running->failure) return std::nullopt;
    try {
      std::rethrow_exception(running->failure);
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string("unknown error");
    }
  }

  void stop() {
    if (actions && actions->connState) {
      for (const auto& relay : actions->connState->relays()) relayStates.push_back(relay);
    }
    if (actions) actions->viewing = nullptr;
    view.reset();
    actions.reset();
    if (root_) root_->close();
    root_.reset();
  }

  // Relays whose replay sync has ended at least once.
  size_t relaysSynced() const { return syncDone_.size(); }

  // The decrypted messages of the channel's store.
  std::vector<MsgData> storedMessages(Pump& pump) {
    auto list = startTask(actions->myVessa->getChannelRecentMsgs(channelDbid, 100000));
    pump.until([&] { return list->ended(); }, 30s);
    if (!list->value) return {};
    auto read = startTask(actions->procMsg->decryptStoredMsgs(channelDbid, *list->value));
    pump.until([&] { return read->ended(); }, 60s);
    return read->value.value_or(std::vector<MsgData>{});
  }
  std::vector<std::shared_ptr<MsgDataEnc>> storedRecords(Pump& pump) {
    auto list = startTask(actions->myVessa->getChannelRecentMsgs(channelDbid, 100000));
    pump.until([&] { return list->ended(); }, 30s);
    return list->value.value_or(MsgEncList{});
  }

  std::string name;
  std::filesystem::path dir;
  std::filesystem::path keys;
  int64_t channelDbid = -1;
  std::string me;
  std::unique_ptr<AppActionsBG> actions;
  std::unique_ptr<AppActionsBGView> view;
  // Text -> how often it reached this worker's UI.
  std::map<std::string, int> uiTexts;
  // Transfer id -> how often its attachment message reached this worker's UI.
  std::map<std::string, int> uiAttachments;
  // The relay connections of every closed run of the actions: none may outlive them for long.
  std::vector<std::weak_ptr<RelayState>> relayStates;
  // The import reports this worker sent its UI.
  std::vector<vessa::Map> shareReports;
  // Clearing member -> how often a clear of the chat space by it was applied here.
  std::map<std::string, int> clearsApplied;

 private:
  std::shared_ptr<StoreKeyProvider> keyProvider() const {
    return std::make_shared<FileStoreKeyProvider>(QString::fromStdString(keys.string()));
  }
  void onUI(const vessa::Map& m) {
    const std::string cls = classOf(m);
    if (cls == "UIRelaySyncDoneCmd") syncDone_.insert(UIRelaySyncDoneCmd::fromMap(m).relayDbid);
    if (cls == "IsoSharePkgResult") shareReports.push_back(m);
    if (cls == "UIClearChannelMessagesCmd") {
      const auto notice = UIClearChannelMessagesCmd::fromMap(m);
      if (notice.clearedByUuid) ++clearsApplied[*notice.clearedByUuid];
      return;
    }
    if (cls != "UISendMsgCmd") return;
    try {
      const MsgData msg = UISendMsgCmd::fromMap(m).data.msg().msgData;
      if (msg.type() == MsgType::text) ++uiTexts[msg.content()];
      if (msg.type() == MsgType::attachment && msg.content2()) ++uiAttachments[*msg.content2()];
    } catch (const std::exception&) {
      ++uiTexts["(unreadable UI message)"];
    }
  }

  VirtualClock& clock_;
  const uint64_t seed_;
  const std::string shareRelay_;
  uint64_t starts_ = 0;
  std::set<int64_t> syncDone_;
  std::unique_ptr<vessa::VessaImpl> root_;
};

class Run {
 public:
  explicit Run(const FaultRunConfig& config, bool relayStartsOver = false)
      : config_(config),
        relayStartsOver_(relayStartsOver),
        rng_(mixSeed(config.seed)),
        apart_(mixSeed(config.seed ^ 0x656d707479526c79ULL)),
        clearsApart_(mixSeed(config.seed ^ 0x636c656172416c6cULL)),
        killsApart_(mixSeed(config.seed ^ 0x6b696c6c576b7273ULL)),
        pump_(clock_) {
    attachDraws_.seed(mixSeed(config.seed ^ 0x6174746163684375ULL));
    if (config.attachmentRetries && config.rounds > 0)
      attachRound_ = int(attachDraws_() % uint64_t(config.rounds));
    // Both workers' log lines are kept here (and searched), not printed.
    Qlog::setLog(std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(),
                                               Qlog::prettyPrinterPlain(), logLines_));
    char tmpl[] = "/tmp/vornel-faults-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    report_.seed = config.seed;
    report_.config = std::string("mode=") + modeText(config.mode) +
                     " relays=" + std::to_string(config.relays) +
                     " workers=" + std::to_string(config.workers);
  }
  ~Run() {
    // The workers' log of a failed run, for whoever looks into it.
    const char* folder = std::getenv("VORNEL_FAULT_LOG_DIR");
    if (folder && !report_.passed()) {
      std::ofstream out(std::filesystem::path(folder) /
                        ("seed-" + std::to_string(config_.seed) + ".log"));
      if (standing_.empty()) standing_ = standing();
      out << standing_;
      for (const auto& batch : logLines_->batches)
        for (const std::string& line : batch) out << line << "\n";
    }
    tearDown();
    vornel_test::endWaitsLeftOn(clock_);
    Qlog::setLog(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // The head of a failed run's log: each worker's relays (their relay user and where they
  // stood at the end) and each relay's stream notes. Taken before the run closes the workers.
  std::string standing() const {
    std::ostringstream out;
    // The workers share one log: their stream lines tell them apart by the relay's number
    // for each ("rlyUser="), and a worker started again from its earlier self by the
    // number of its relay client ("client="; the "[FAULT] worker" lines mark restarts).
    for (const auto& side : sides_) {
      if (!side->actions || !side->actions->connState) continue;
      auto* engine = side->actions->procMsg.get();
      out << "# worker " << side->name << ":";
      for (const auto& relay : side->actions->connState->relays()) {
        for (const auto& server : relays_) {
          if (server->port() != relay->relayData->port) continue;
          const auto id = server->service().relayClientIdOf(relay->relayData->userCUID);
          out << " " << relay->name() << " relayDbid=" << relay->dbid()
              << " rlyUser=" << (id ? std::to_string(*id) : std::string("none"));
        }
        // Where the worker stood at the end: a relay left syncing holds its channel back.
        out << " (" << relayConnectionStatusText(relay->status) << ", "
            << (side->actions->connState->onlineRelayDbids().count(relay->dbid()) ? "online"
                                                                                  : "offline")
            << (engine && engine->syncingRelays().count(relay->dbid()) ? ", syncing" : "") << ")";
      }
      out << "\n";
      // The engine's queues and replay state for the channel: what holds a message back.
      if (engine && side->channelDbid >= 0)
        out << "# worker " << side->name
            << " engine: " << vornel_test::runTask(engine->debugQueueSummary(side->channelDbid))
            << "\n";
    }
    // What each relay's streams did, the peer telling connections apart.
    out << streamNotesOf(relays_);
    return out.str();
  }

  FaultRunReport go() {
    try {
      setUp();
      if (relayStartsOver_) {
        playRelayStartsOver();
      } else {
        for (int round = 0; round < config_.rounds; ++round) playRound();
      }
      settle();
      check();
      if (relayStartsOver_) checkRelayStartsOver();
      if (!report_.passed()) standing_ = standing();
      if (!tearDown()) problem("a relay connection outlived its worker");
    } catch (const std::exception& e) {
      problem(std::string("the run stopped: ") + e.what());
    }
    for (size_t i = 0; i < faults_.size(); ++i) {
      for (size_t k = 0; k < kRelayFaultKinds; ++k) {
        if (int n = faults_[i]->firedCount(RelayFault(k))) {
          report_.faults[relayFaultName(RelayFault(k))] += n;
        }
      }
    }
    return report_;
  }

 private:
  void problem(std::string text) { report_.problems.push_back(std::move(text)); }

  // Closes the workers, then the relays, while the clock still runs: whatever a closed worker
  // left running (a connect attempt, a close) ends first, so nothing reaches this run's clock
  // once it is gone. False when a relay connection was still alive after the limit.
  bool tearDown() {
    std::vector<std::weak_ptr<RelayState>> relayStates;
    for (auto& side : sides_) {
      side->stop();
      relayStates.insert(relayStates.end(), side->relayStates.begin(), side->relayStates.end());
    }
    sides_.clear();
    const bool gone = pump_.until(
        [&] {
          return std::all_of(relayStates.begin(), relayStates.end(),
                             [](const auto& r) { return r.expired(); });
        },
        kSettleLimit);
    relays_.clear();
    shareRelay_.reset();
    // The relays' last events (streams they ended) arrive while the clock is still here.
    pump_.run(200ms);
    return gone;
  }
  void fired(const std::string& fault) { ++report_.faults[fault]; }

  void setUp() {
    RelayFaultRates rates;
    std::uniform_real_distribution<double> chance(0.0, 0.12);
    // The kinds in their order, the run's own draws; a stream's end after its headers (the
    // last kind) draws apart, so that adding it changed no seed's other faults.
    for (size_t k = 0; k < kRelayFaultKinds; ++k) {
      if (RelayFault(k) != RelayFault::endStreamAfterHeaders) rates.chance[k] = chance(rng_);
    }
    if (config_.endStreamsAfterHeaders) {
      std::mt19937_64 apart(mixSeed(config_.seed ^ 0x6e64616674657248ULL));
      rates[RelayFault::endStreamAfterHeaders] = chance(apart);
    }
    for (int i = 0; i < config_.relays; ++i) {
      relays_.push_back(std::make_unique<TestRelayServer>(
          TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken}));
      faults_.push_back(
          std::make_shared<RelayFaultScript>(mixSeed(config_.seed * 31 + uint64_t(i)), rates));
      relays_.back()->service().setFaults(faults_.back());
      downFor_.push_back(0);
    }
    std::vector<int> ports;
    for (auto& r : relays_) ports.push_back(r->port());

    // The first worker creates the channel and shares it, the others join it by its invite
    // code: no faults meanwhile.
    for (auto& f : faults_) f->setEnabled(false);
    channel_ = ChannelData::blank({.name = "Harbour"});
    inviteCode_ = inviteCodeOf(rng_);
    const size_t workers = size_t(std::clamp(config_.workers, 2, 3));
    for (size_t i = 0; i < workers; ++i) {
      sides_.push_back(std::make_unique<Side>(std::string(1, char('a' + i)), base_, clock_,
                                              mixSeed(config_.seed + 1 + i),
                                              shareRelay_->target()));
    }
    report_.workers = int(workers);
    sent_.resize(workers);
    reactions_.resize(workers);
    reacted_.resize(workers);
    clearsSent_.resize(workers);
    for (auto& side : sides_) {
      side->clearFirstRunSeed();
      side->start(pump_);
    }
    const JoinedChannel joined = createAndJoin(joinThroughHandlers(), sides_.size(), ports, kToken,
                                               config_.mode, *channel_, inviteCode_);
    for (size_t i = 0; i < sides_.size(); ++i) {
      sides_[i]->channelDbid = joined.channelDbids[i];
      sides_[i]->me = joined.members[i];
      sides_[i]->showChannel();
    }
    // Joining a chat space makes each member known to every relay of its pool (a relay keeps
    // a message only for the members it knows): the faults begin once all are.
    const size_t all = relays_.size();
    if (!pump_.until(
            [&] {
              return std::all_of(sides_.begin(), sides_.end(),
                                 [&](const auto& side) { return side->relaysSynced() == all; });
            },
            30s))
      throw std::runtime_error("the workers did not join every relay");
    for (auto& f : faults_) f->setEnabled(true);
  }

  // Commands reach the workers' handlers directly; answers and UI reports are awaited while
  // the loop turns.
  ChannelJoin joinThroughHandlers() {
    ChannelJoin how;
    how.ask = [this](size_t worker, const IsoCmd& cmd,
                     const std::string& resultClass) -> std::optional<vessa::Map> {
      auto answer = std::make_shared<std::optional<vessa::Map>>();
      auto running = startTask(handleJoinCommand(
          *sides_[worker]->actions, cmd, [answer](const IsoCmd& m) { *answer = m.toMap(); }));
      pump_.until([&] { return answer->has_value() || running->ended(); }, 30s);
      if (running->failure) std::rethrow_exception(running->failure);
      if (*answer && classOf(**answer) != resultClass) return std::nullopt;
      return *answer;
    };
    how.tell = [this](size_t worker, const IsoCmd& cmd) {
      startTask(handleJoinCommand(*sides_[worker]->actions, cmd, [](const IsoCmd&) {}));
    };
    how.awaitUI = [this](size_t worker, const std::string& cls) -> std::optional<vessa::Map> {
      Side& side = *sides_[worker];
      if (cls != "IsoSharePkgResult") return std::nullopt;
      pump_.until([&] { return !side.shareReports.empty(); }, 30s);
      if (side.shareReports.empty()) return std::nullopt;
      return side.shareReports.back();
    };
    return how;
  }

  int64_t nextTimestamp() {
    lastTs_ = std::max<int64_t>(lastTs_ + 1, clock_.nowMs());
    return lastTs_;
  }

  void sendText(size_t from) {
    Side& side = *sides_[from];
    auto sent = std::make_shared<Sent>();
    std::uniform_int_distribution<uint64_t> any;
    std::ostringstream text;
    text << "note " << side.name << " " << std::hex << any(rng_);
    sent->text = text.str();
    sent->timestampMs = nextTimestamp();
    sent->order = ++order_;
    MsgDataOptions options;
    options.timestamp = vessa::DateTime{sent->timestampMs * 1000, false};
    MsgData msg(sent->text, MsgType::text, side.me, options);
    sent_[from].push_back(sent);
    texts_.push_back(sent->timestampMs);
    sent->task = startTask(side.actions->procSendMsgCmd(
        SendMsgCmd(++nextId_, SendMsgData(side.channelDbid, msg.toMap())),
        [sent = sent.get()](const IsoCmd& reply) {
          const auto r = SendMsgResult::fromMap(reply.toMap());
          sent->answered = true;
          sent->counted = r.success || r.queued;
        }));
  }

  void sendReaction(size_t from) {
    if (texts_.empty()) return;
    static const char* kEmoji[] = {"+1", "heart", "laugh", "wow", "sad", "fire"};
    Side& side = *sides_[from];
    std::uniform_int_distribution<size_t> pickText(0, texts_.size() - 1);
    std::uniform_int_distribution<size_t> pickEmoji(0, std::size(kEmoji) - 1);
    const int64_t target = texts_[pickText(rng_)];
    const std::string emoji = kEmoji[pickEmoji(rng_)];
    // Reactions toggle: each side reacts at most once with one emoji on one message.
    if (!reacted_[from].insert({target, emoji}).second) return;
    auto reaction = std::make_shared<Reaction>(Reaction{target, emoji, false, ++order_});
    reactions_[from].push_back(reaction);
    ++report_.reactionsSent;
    startTask(side.actions->procSendReactionCmd(
        SendReactionCmd(++nextId_, side.channelDbid, target, emoji, side.me),
        [reaction](const IsoCmd& reply) {
          reaction->counted = SendReactionResult::fromMap(reply.toMap()).success;
        }));
  }

  // Suspends a worker (its queues drain into its store) and closes it.
  void closeWorker(Side& side) {
    if (auto error = side.lifecycle(pump_, side.actions->desktopSuspend()))
      problem(side.name + " could not suspend before closing: " + *error);
    side.stop();
  }

  // Relay `i` restarts empty; with `closed`, that worker is closed meanwhile and the others
  // send a text or two (and maybe a reaction) under the relay's new numbers before it starts
  // again. True when nothing was left unacknowledged (else that came back renumbered).
  bool restartRelayEmpty(size_t i, std::optional<size_t> closed) {
    Side* away = closed ? sides_[*closed].get() : nullptr;
    if (away) closeWorker(*away);
    // What the relay delivered is stored and acknowledged first.
    pump_.run(300ms);
    const bool emptied = relays_[i]->restartEmpty();
    fired("restartRelayEmpty");
    Qlog::log().info("[FAULT] relay " + std::to_string(i) +
                     (emptied ? " restarted empty" : " restarted renumbering what was unacknowledged") +
                     (away ? " while worker " + away->name + " was closed" : ""));
    if (away) {
      const int sends = 1 + int(apart_() % 2);
      for (int s = 0; s < sends; ++s) sendText((*closed + 1 + apart_() % (sides_.size() - 1)) %
                                               sides_.size());
      if (config_.reactions && apart_() % 2 == 0) sendReaction((*closed + 1) % sides_.size());
      pump_.run(std::chrono::milliseconds(200 + apart_() % 600));
      away->start(pump_);
      Qlog::log().info("[FAULT] worker " + away->name + " started again on its folder");
    }
    return emptied;
  }

  // Every counted text and reaction at every other worker.
  bool arrived() const {
    for (size_t from = 0; from < sides_.size(); ++from) {
      for (size_t to = 0; to < sides_.size(); ++to) {
        if (to == from) continue;
        for (auto& s : sent_[from])
          if (s->counted && !clearedSince(s->order) && !sides_[to]->uiTexts.count(s->text))
            return false;
        for (auto& r : reactions_[from])
          if (r->counted && !clearedSince(*r) &&
              !hasReaction(*sides_[from], *sides_[to], *r))
            return false;
      }
    }
    return true;
  }

  // Every send answered, and what was counted arrived.
  bool delivered() const {
    for (auto& list : sent_)
      for (auto& s : list)
        if (!s->settled()) return false;
    return arrived();
  }

  int loggedCount(const std::string& text) const {
    int n = 0;
    for (const auto& batch : logLines_->batches)
      for (const std::string& line : batch)
        if (line.find(text) != std::string::npos) ++n;
    return n;
  }

  void sendBothWays(int texts) {
    for (int t = 0; t < texts; ++t) {
      sendText(0);
      sendText(1);
    }
    pump_.until([&] { return delivered(); }, kSettleLimit);
    sendReaction(0);
    sendReaction(1);
    if (!pump_.until([&] { return delivered(); }, kSettleLimit))
      problem("the texts and reactions did not arrive in time");
  }

  void playRelayStartsOver() {
    TestRelayServer& relay = *relays_[0];
    // The relay keeps what it delivered (its acknowledgements get lost)...
    RelayFaultRates keepAll;
    keepAll[RelayFault::dropAck] = 1.0;
    relay.service().setFaults(std::make_shared<RelayFaultScript>(1, keepAll));
    sendBothWays(2);
    // ...and replays it on the next streams: each a copy of a stored message.
    relay.service().endStreams();
    if (!pump_.until([&] { return loggedCount(kStoredDuplicate) >= 2; }, kSettleLimit))
      problem("the relay's replay of delivered messages did not reach the workers");
    pump_.run(1s);
    relay.service().setFaults(nullptr);

    relay.restartEmpty();
    fired("restartRelayEmpty");
    sendBothWays(2);

    restartRelayEmpty(0, size_t(1));
    sendText(1);
  }

  void checkRelayStartsOver() {
    if (loggedCount(kStoredDuplicate) == 0) problem("no replayed copy was dropped as stored");
    if (loggedCount("relay sequence reused") == 0) problem("no reused relay sequence was noticed");
    if (loggedCount("started its numbering over") == 0)
      problem("no worker noticed that the relay started its numbering over");
  }

  static constexpr const char* kStoredDuplicate = "duplicate relay message already stored";

  // ---- attachments cut off mid-upload and retried ----
  // Once a run, at a round of its own draw: a side sends a file while every running relay holds
  // uploads; the relays stop mid-upload (the send fails before its message went) and start
  // again with the rounds. The side retries each round until a retry goes through (at the
  // latest while the run settles) or a clear for everyone since took it away; a file that went
  // through must then be stored once at every other member.

  struct CutAttachment {
    size_t from = 0;
    int64_t ts = 0;
    // Its place among the run's sends and clears: the person sent it then, as a text.
    uint64_t order = 0;
    std::string transferId;
    bool delivered = false;  // the send or a retry succeeded
    std::shared_ptr<Running<std::optional<std::string>>> retrying;
  };

  void cutAttachmentUpload() {
    CutAttachment cut;
    cut.from = attachDraws_() % sides_.size();
    Side& side = *sides_[cut.from];
    cut.ts = nextTimestamp();
    // Between the sends and clears so far; order_ is not moved, so that the clears of a seed
    // stay where they were drawn.
    cut.order = order_;
    cut.transferId = channel_->uuid + "_" + std::to_string(cut.ts);
    const auto file = base_ / ("attachment-" + std::to_string(cut.ts) + ".bin");
    {
      std::string bytes(20000 + attachDraws_() % 40000, '\0');
      for (char& c : bytes) c = char(attachDraws_());
      std::ofstream(file, std::ios::binary) << bytes;
    }
    std::vector<size_t> up;
    for (size_t i = 0; i < relays_.size(); ++i)
      if (relays_[i]->running()) up.push_back(i);
    const auto uploads = [&] {
      int n = 0;
      for (size_t i : up) n += relays_[i]->service().callCount(RelayMethod::SendAttachment);
      return n;
    };
    for (size_t i : up) relays_[i]->service().script().hold(RelayMethod::SendAttachment);
    const int before = uploads();
    auto sending = startTask(side.actions->attachmentSendActions->sendAttachmentsFromUI(
        SendAttachmentsCmd(++nextId_, side.channelDbid, {file.string()}, {}, std::nullopt, "",
                           cut.ts, cut.transferId, 0, false, 0)));
    pump_.until([&] { return uploads() > before || sending->ended(); }, 30s);
    if (uploads() > before) {
      for (size_t i : up) {
        relays_[i]->stop();
        downFor_[i] = 1 + int(attachDraws_() % 3);
      }
      fired("attachmentUploadCut");
      Qlog::log().info("[FAULT] relays stopped mid-upload of " + side.name + "'s attachment");
    }
    for (size_t i : up) relays_[i]->service().script().release(RelayMethod::SendAttachment);
    pump_.until([&] { return sending->ended(); }, 60s);
    cut.delivered = sending->value && sending->value->success;
    cutAttachments_.push_back(std::move(cut));
  }

  // Starts a retry of each cut-off file that is not through and has none running; notes the
  // ones whose retry went through.
  void retryCutAttachments() {
    for (CutAttachment& cut : cutAttachments_) {
      if (cut.delivered || (cut.retrying && !cut.retrying->ended())) continue;
      // A clear for everyone since took the failed message away with the rest: there is
      // nothing left to retry.
      if (clearedSince(cut.order)) continue;
      if (cut.retrying) {
        const bool through = cut.retrying->value && !cut.retrying->value->has_value();
        cut.retrying.reset();
        if (through) {
          cut.delivered = true;
          fired("attachmentRetried");
          continue;
        }
      }
      Side& side = *sides_[cut.from];
      if (!side.actions) continue;
      cut.retrying = startTask(side.actions->transferActions->retryAttachmentTransfer(
          side.channelDbid, cut.ts, cut.transferId));
    }
  }

  // Each cut-off file that went through reached every other member's UI.
  bool cutAttachmentsArrived() const {
    for (const CutAttachment& cut : cutAttachments_)
      for (size_t to = 0; to < sides_.size(); ++to)
        if (to != cut.from && cut.delivered && !clearedSince(cut.order) &&
            !sides_[to]->uiAttachments.count(cut.transferId))
          return false;
    return true;
  }

  bool cutAttachmentsThrough() const {
    return std::all_of(cutAttachments_.begin(), cutAttachments_.end(), [&](const CutAttachment& c) {
      return c.delivered || clearedSince(c.order);
    });
  }

  // Each cut-off file that went through is stored once at every other member, unless a clear
  // came after it was sent (as for a text, its message may then be gone); none more than once.
  void checkCutAttachments(size_t to, const std::vector<MsgData>& stored) {
    for (const CutAttachment& cut : cutAttachments_) {
      if (cut.from == to) continue;
      int times = 0;
      for (const MsgData& m : stored)
        times += m.type() == MsgType::attachment && m.content2() == cut.transferId;
      const bool checked = cut.delivered && !clearedSince(cut.order);
      if (checked) ++report_.messagesChecked;
      if (checked ? times != 1 : times > 1)
        problem("attachment " + std::to_string(cut.ts) + " from " + sides_[cut.from]->name +
                (checked ? "" : cut.delivered ? " (cleared since)" : " (never through)") + " is stored " + std::to_string(times) +
                " times at " + sides_[to]->name);
    }
  }

  void playRound() {
    if (rounds_++ == attachRound_) cutAttachmentUpload();
    retryCutAttachments();
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    for (size_t i = 0; i < relays_.size(); ++i) {
      if (downFor_[i] > 0 && --downFor_[i] == 0) {
        relays_[i]->restart();
        fired("restartRelay");
      } else if (downFor_[i] == 0 && roll(rng_) < 0.04) {
        relays_[i]->stop();
        downFor_[i] = 1 + int(rng_() % 4);
        fired("killRelay");
      } else if (downFor_[i] == 0 && roll(rng_) < 0.05) {
        relays_[i]->service().endStreams();
        fired("endStreams");
      }
    }
    if (config_.restartRelaysEmpty) {
      std::uniform_real_distribution<double> emptyRoll(0.0, 1.0);
      for (size_t i = 0; i < relays_.size(); ++i) {
        if (downFor_[i] == 0 && emptyRoll(apart_) < 0.04) {
          const bool oneClosed = apart_() % 2 == 1;
          restartRelayEmpty(i, oneClosed ? std::optional<size_t>(apart_() % sides_.size())
                                         : std::nullopt);
        }
      }
    }
    if (config_.restartWorkers && roll(rng_) < 0.04) {
      // A worker that closes (its suspend drains the queues into the store) and starts again
      // on its folder.
      Side& side = *sides_[rng_() % sides_.size()];
      pump_.run(std::chrono::milliseconds(rng_() % 400));
      if (auto error = side.lifecycle(pump_, side.actions->desktopSuspend()))
        problem(side.name + " could not suspend before closing: " + *error);
      side.stop();
      Qlog::log().info("[FAULT] worker " + side.name + " closed; started again on its folder");
      side.start(pump_);
      fired("restartWorker");
    } else if (config_.suspendWorkers && roll(rng_) < 0.05) {
      // A worker that sleeps and wakes.
      Side& side = *sides_[rng_() % sides_.size()];
      if (auto error = side.lifecycle(pump_, side.actions->desktopSuspend()))
        problem(side.name + " could not suspend: " + *error);
      Qlog::log().info("[FAULT] worker " + side.name + " asleep");
      pump_.run(std::chrono::milliseconds(rng_() % 2000));
      if (auto error = side.lifecycle(pump_, side.actions->desktopWake()))
        problem(side.name + " could not wake: " + *error);
      fired("suspendWorker");
    }
    if (config_.clearsForEveryone) maybeClearForEveryone();
    const int sends = int(rng_() % 3);
    for (int s = 0; s < sends; ++s) {
      const size_t from = rng_() % sides_.size();
      if (!config_.reactions || roll(rng_) < 0.8) {
        sendText(from);
      } else {
        sendReaction(from);
      }
    }
    if (config_.killWorkers) maybeKillWorker();
    pump_.run(std::chrono::milliseconds(20 + rng_() % 400));
  }

  // Now and then a member clears the chat space for everyone (at most three times a run), as
  // its user's command does: its notice goes out, then its own store is cleared.
  void maybeClearForEveryone() {
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    if (roll(clearsApart_) >= 0.06) return;
    if (lastClearOrder_ > 0 && order_ - lastClearOrder_ < 4) return;
    if (std::accumulate(clearsSent_.begin(), clearsSent_.end(), 0) >= 3) return;
    const size_t from = clearsApart_() % sides_.size();
    Side& side = *sides_[from];
    lastClearOrder_ = ++order_;
    ++clearsSent_[from];
    // What is sent from now on carries a later time stamp than the notice (one clock here).
    lastTs_ = std::max<int64_t>(lastTs_, clock_.nowMs());
    Qlog::log().info("[FAULT] worker " + side.name + " clears the chat space for everyone");
    clearTasks_.push_back(startTask(runHandler(
        side.actions->clearActions.get(), &AppActionsBGClear::clearChannelMessagesCmd,
        ClearChannelMessagesCmd(++nextId_, side.channelDbid, true), Reply([](const IsoCmd&) {}))));
    // Nobody writes in the very millisecond of the clear: what is sent next, reactions too
    // (stamped by their worker's clock), carries a later time stamp than the notice.
    pump_.run(std::chrono::milliseconds(1));
    fired("clearForEveryone");
  }

  // Now and then a worker dies at a random moment while its sends are on their way: its
  // actions go without their suspend (nothing drained), and it is made again on its folder.
  void maybeKillWorker() {
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    if (roll(killsApart_) >= 0.05) return;
    Side& side = *sides_[killsApart_() % sides_.size()];
    pump_.run(std::chrono::milliseconds(killsApart_() % 120));
    side.stop();
    Qlog::log().info("[FAULT] worker " + side.name + " killed; made again on its folder");
    side.start(pump_);
    fired("killWorker");
  }

  // Whether the clears since it may have removed what was sent at `order`.
  bool clearedSince(uint64_t order) const { return order < lastClearOrder_; }
  // A reaction goes with its message: also when the message was cleared, whenever it came.
  bool clearedSince(const Reaction& r) const {
    if (clearedSince(r.order)) return true;
    for (const auto& list : sent_)
      for (const auto& s : list)
        if (s->timestampMs == r.target) return clearedSince(s->order);
    return false;
  }

  // Faults stop, stopped relays come back, and the run waits until every counted message and
  // reaction arrived and the queues are empty (or the limit passed).
  void settle() {
    for (auto& f : faults_) f->setEnabled(false);
    for (size_t i = 0; i < relays_.size(); ++i) {
      if (!relays_[i]->running()) relays_[i]->restart();
      downFor_[i] = 0;
    }
    // Every send answered, then every counted text shown at the other side, then idle.
    pump_.until(
        [&] {
          for (auto& list : sent_)
            for (auto& s : list)
              if (!s->settled()) return false;
          for (auto& clear : clearTasks_)
            if (!clear->ended()) return false;
          return true;
        },
        kSettleLimit);
    // A reaction can still be on its way once every text arrived: it waited in the outgoing
    // queue while no relay was up, or a relay that took it came back after the other's.
    pump_.until([&] { return arrived() && idle(); }, kSettleLimit);
    if (!pump_.until(
            [&] {
              retryCutAttachments();
              return cutAttachmentsThrough();
            },
            kSettleLimit))
      problem("a retried attachment did not go through in time");
    pump_.until([&] { return cutAttachmentsArrived() && idle(); }, kSettleLimit);
    // What is still in flight (acknowledgements, duplicates on their way) arrives now.
    pump_.run(2s);
  }

  bool idle() const {
    for (auto& side : sides_) {
      const ProcBgMsg& engine = *side->actions->procMsg;
      if (engine.inQueueLength() || engine.outQueueLength() || engine.retryQueueLength() ||
          engine.pendingStoreCount())
        return false;
    }
    return true;
  }

  void check() {
    for (size_t to = 0; to < sides_.size(); ++to) {
      // Read once per worker: the store no longer changes.
      const std::vector<MsgData> stored = sides_[to]->storedMessages(pump_);
      for (size_t from = 0; from < sides_.size(); ++from)
        if (to != from) checkDelivery(from, *sides_[to], stored);
      checkCutAttachments(to, stored);
      // A stored record that no longer opens counts as missing; its metadata says which.
      for (const MsgData& m : stored) {
        if (m.type() != MsgType::decrypt_error) continue;
        std::string detail = m.content2().value_or("");
        std::replace(detail.begin(), detail.end(), '\n', ' ');
        problem("a record stored at " + sides_[to]->name + " does not open: " + detail);
      }
    }
    if (!idle()) problem("a worker's queues did not drain");
    // A copy that waits for its retry may still go out on a loaded machine: the queue is read
    // (taken and put back) until it is empty or the limit passed.
    for (auto& side : sides_) {
      MyVessa& store = *side->actions->myVessa;
      size_t left = 0;
      pump_.until(
          [&] {
            const auto outgoing = store.takeMsgOutQueue(side->channelDbid);
            for (const auto& entry : outgoing) store.addMsgOutToQueue(entry);
            left = outgoing.size();
            if (left > 0) pump_.run(500ms);
            return left == 0;
          },
          kSettleLimit);
      if (left > 0)
        problem(side->name + " still holds " + std::to_string(left) + " outgoing messages");
    }
    checkRelayBytes();
    for (const auto& batch : logLines_->batches) {
      for (const std::string& line : batch) {
        for (const std::string* secret : {&channel_->uuid, &inviteCode_}) {
          if (line.find(*secret) != std::string::npos) {
            problem("a log line shows the channel uuid or the invite code: " + line);
            return;
          }
        }
      }
    }
  }

  void checkDelivery(size_t from, Side& to, const std::vector<MsgData>& stored) {
    std::map<std::string, int> storedTexts;
    for (const MsgData& m : stored)
      if (m.type() == MsgType::text) ++storedTexts[m.content()];
    for (const auto& s : sent_[from]) {
      const int times = storedTexts.count(s->text) ? storedTexts[s->text] : 0;
      const int shown = to.uiTexts.count(s->text) ? to.uiTexts[s->text] : 0;
      if (s->counted && !clearedSince(s->order)) {
        ++report_.messagesChecked;
        if (times != 1) {
          problem("sent " + s->text + " is stored " + std::to_string(times) + " times at " +
                  to.name + " (sent at " + std::to_string(s->timestampMs) + ")");
        }
      } else if (times > 1) {
        problem("unsent " + s->text + " is stored " + std::to_string(times) + " times at " +
                to.name);
      }
      if (shown > 1) {
        problem(s->text + " reached the UI of " + to.name + " " + std::to_string(shown) + " times");
      }
    }
    checkRelayKept(from, to, storedTexts);
    checkReactions(from, to);
    checkClearsAppliedOnce(from, to);
  }

  // Each clear of `from` was applied at most once at `to`, whatever came again.
  void checkClearsAppliedOnce(size_t from, Side& to) {
    const Side& clearer = *sides_[from];
    const auto it = to.clearsApplied.find(clearer.me);
    const int applied = it == to.clearsApplied.end() ? 0 : it->second;
    if (applied > clearsSent_[from]) {
      problem(to.name + " applied " + std::to_string(applied) + " clears of " + clearer.name +
              ", who cleared " + std::to_string(clearsSent_[from]) + " times");
    }
  }

  // Every text message a relay kept from `from` is stored at `to`: the kept bytes that `to`
  // did not store as they came are read by their sender, who can.
  void checkRelayKept(size_t from, Side& to, const std::map<std::string, int>& storedTexts) {
    std::set<std::string> storedBytes;
    for (const auto& record : to.storedRecords(pump_))
      storedBytes.insert(std::string(record->data.begin(), record->data.end()));
    Side& sender = *sides_[from];
    MsgEncList unseen;
    for (auto& relay : relays_) {
      for (const auto& m : relay->service().acceptedMessages()) {
        if (m.sender_uuid().empty() || storedBytes.count(m.data())) continue;
        unseen.push_back(std::make_shared<MsgDataEnc>(
            0, vessa::Bytes(m.data().begin(), m.data().end()), std::nullopt, std::nullopt,
            m.sender_uuid(), int64_t(m.sender_counter())));
      }
    }
    if (unseen.empty()) return;
    auto read = startTask(sender.actions->procMsg->decryptStoredMsgs(sender.channelDbid, unseen));
    pump_.until([&] { return read->ended(); }, 60s);
    std::set<std::string> cleared;
    for (const auto& s : sent_[from])
      if (clearedSince(s->order)) cleared.insert(s->text);
    for (const MsgData& m : read->value.value_or(std::vector<MsgData>{})) {
      if (m.type() != MsgType::text || m.userUuid() != sender.me) continue;
      if (cleared.count(m.content())) continue;
      if (!storedTexts.count(m.content()))
        problem("relay-kept " + m.content() + " is not stored at " + to.name);
    }
  }

  // Whether `to` holds the reaction of `sender` in its reaction store.
  static bool hasReaction(const Side& sender, const Side& to, const Reaction& r) {
    auto channel = to.actions->connState->channelState(to.channelDbid);
    if (!channel || !channel->channelData) return false;
    auto record = to.actions->myVessa->reactionsStore().loadReactions(
        to.channelDbid, channel->channelData->reactionsBoxCuid, r.target);
    if (!record) return false;
    for (const auto& [emoji, users] : record->userReactions) {
      if (emoji == r.emoji && std::find(users.begin(), users.end(), sender.me) != users.end())
        return true;
    }
    return false;
  }

  void checkReactions(size_t from, Side& to) {
    Side& sender = *sides_[from];
    auto channel = to.actions->connState->channelState(to.channelDbid);
    if (!channel || !channel->channelData) {
      problem(to.name + " lost its channel");
      return;
    }
    for (const auto& r : reactions_[from]) {
      if (!r->counted || clearedSince(*r)) continue;
      ++report_.reactionsChecked;
      if (!hasReaction(sender, to, *r)) {
        problem("reaction " + r->emoji + " on " + std::to_string(r->target) + " from " +
                sender.name + " is missing at " + to.name);
      }
    }
  }

  // A relay operator learns no channel uuid and no message text.
  void checkRelayBytes() {
    std::vector<std::string> secrets{channel_->uuid, inviteCode_};
    for (auto& list : sent_)
      for (auto& s : list) secrets.push_back(s->text);
    // The share relay (the last one searched) keeps the sealed package.
    std::vector<TestRelayServer*> searched;
    for (auto& r : relays_) searched.push_back(r.get());
    searched.push_back(shareRelay_.get());
    for (size_t i = 0; i < searched.size(); ++i) {
      const std::string bytes = searched[i]->service().receivedBytes();
      if (bytes.empty()) problem("relay " + std::to_string(i) + " recorded nothing");
      for (const std::string& secret : secrets) {
        if (bytes.find(secret) != std::string::npos)
          problem("relay " + std::to_string(i) + " received " + secret);
      }
    }
  }

  const FaultRunConfig config_;
  const bool relayStartsOver_;
  std::shared_ptr<CollectOutput> logLines_ = std::make_shared<CollectOutput>();
  std::mt19937_64 rng_;
  // The draws of faults added later, so that a seed's earlier faults stay as they were.
  std::mt19937_64 apart_;
  std::mt19937_64 clearsApart_;
  std::mt19937_64 killsApart_;
  VirtualClock clock_;
  Pump pump_;
  std::filesystem::path base_;
  FaultRunReport report_;
  // Keeps the share package; no faults there.
  std::unique_ptr<TestRelayServer> shareRelay_ = std::make_unique<TestRelayServer>();
  std::vector<std::unique_ptr<TestRelayServer>> relays_;
  std::vector<std::shared_ptr<RelayFaultScript>> faults_;
  std::string standing_;  // see standing()
  std::vector<int> downFor_;
  std::shared_ptr<ChannelData> channel_;
  std::string inviteCode_;
  std::vector<std::unique_ptr<Side>> sides_;
  // By sending worker.
  std::vector<std::vector<std::shared_ptr<Sent>>> sent_;
  std::vector<std::vector<std::shared_ptr<Reaction>>> reactions_;
  std::vector<std::set<std::pair<int64_t, std::string>>> reacted_;
  std::vector<int64_t> texts_;
  // The draws of the cut-off attachment, its round, and the files cut off.
  std::mt19937_64 attachDraws_;
  int attachRound_ = -1;
  int rounds_ = 0;
  std::vector<CutAttachment> cutAttachments_;
  int64_t lastTs_ = 0;
  int64_t nextId_ = 100;
  // Sends and clears in the order the run made them; what was sent before the last clear
  // may be gone.
  uint64_t order_ = 0;
  uint64_t lastClearOrder_ = 0;
  // By clearing worker.
  std::vector<int> clearsSent_;
  std::vector<std::shared_ptr<Running<Done>>> clearTasks_;
};

}  // namespace

std::string FaultRunReport::summary() const {
  std::ostringstream out;
  out << "seed=" << seed << " " << config << " messages=" << messagesChecked
      << " reactions=" << reactionsChecked << " faults:";
  for (const auto& [name, count] : faults) out << " " << name << "=" << count;
  for (const std::string& p : problems) out << "\n  " << p;
  return out.str();
}

FaultRunConfig faultConfigOf(uint64_t seed) {
  FaultRunConfig config;
  config.seed = seed;
  // Whole blocks of three seeds, so that groups meet every pool mode.
  config.workers = (seed / 3) % 3 == 0 ? 3 : 2;
  config.endStreamsAfterHeaders = seed >= kFaultSeedsWithStreamEndsAfterHeaders;
  config.restartRelaysEmpty = seed >= kFaultSeedsWithEmptyRelayRestarts;
  config.clearsForEveryone = seed >= kFaultSeedsWithClearsAndKills;
  config.killWorkers = seed >= kFaultSeedsWithClearsAndKills;
  switch (seed % 3) {
    case 0:
      config.mode = RelayMode::single;
      config.relays = 1;
      break;
    case 1:
      config.mode = RelayMode::mirror;
      config.relays = 2 + int(mixSeed(seed) % 2);
      break;
    default:
      config.mode = RelayMode::multi;
      config.relays = 2 + int(mixSeed(seed) % 2);
      break;
  }
  return config;
}

FaultRunReport runFaultSeed(const FaultRunConfig& config) {
  qtApp();
  return Run(config).go();
}

FaultRunReport runRelayStartsOverRun() {
  qtApp();
  FaultRunConfig config;
  config.seed = 101;
  config.mode = RelayMode::single;
  config.relays = 1;
  config.workers = 2;
  return Run(config, true).go();
}

}  // namespace vornel_test
