// Two or three real worker programs under seeded faults, the others joined to the first's
// channel by its invite code: the relays (in this process) drop, delay, duplicate and reorder
// messages and acknowledgements, end streams, refuse calls and are restarted on their store,
// and a worker is killed outright (SIGKILL) and started again on its folder, while all send
// texts. Once the faults stop and the workers settle, every text whose sender was answered
// "sent" or "queued" is in each other worker's store exactly once (read back through the
// worker's own page command), reached its UI at most once across restarts, and no relay
// received the channel uuid, the invite code or a text. Each run prints its seed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/harness/bg_worker_store_fixture.h"
#include "tests/core/proc/faults/channel_join.h"
#include "tests/core/proc/faults/fault_run.h"
#include "tests/core/relay/relay_test_support.h"

namespace {

using namespace std::chrono_literals;
using vornel_test::BgWorkerHarness;
using vornel_test::BgWorkerStart;
using vornel_test::RelayFault;
using vornel_test::RelayFaultRates;
using vornel_test::RelayFaultScript;

constexpr const char* kToken = "fault-worker-token";

// A worker program on its folder; what its UI saw is kept across restarts.
struct Worker {
  Worker(const std::filesystem::path& base, std::string name) : name(std::move(name)) {
    root = base / this->name;
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "keys");
    harness = std::make_unique<BgWorkerHarness>((root / "data").string(), (root / "keys").string());
  }

  // Clears the first run's demonstration relays and channels: the folder starts empty.
  void clearFirstRunSeed() {
    vornel_test::withWorkerStore(root / "data", root / "keys",
                                 [](MyVessa& store) { removeStoreSeed(store); });
  }

  void start(bool again, const std::string& shareRelay) {
    keepLog();
    harness->start(BgWorkerStart{.isReCreate = again, .shareRelay = shareRelay});
    ++processes;
    seen = 0;
    showChannel();
  }
  // The channel is on screen (what arrives for it reaches the UI).
  void showChannel() {
    if (channelDbid >= 0)
      harness->send(SetActiveViewingChannelsCmd(++nextId, vessa::IntSet{channelDbid}, false));
  }

  // Takes in what arrived since the last look: answers to sends and texts shown.
  void collect() {
    const auto& all = harness->received();
    for (; seen < all.size(); ++seen) {
      const std::string cls = vornel_test::isoClassOf(all[seen]);
      if (cls == "SendMsgResult") {
        const auto r = SendMsgResult::fromMap(all[seen].asMap());
        answers[r.id] = r.success || r.queued;
      } else if (cls == "UISendMsgCmd") {
        const MsgData msg = UISendMsgCmd::fromMap(all[seen].asMap()).data.msg().msgData;
        if (msg.type() == MsgType::text) ++shown[msg.content()];
      }
    }
  }

  // The log of the process that ran until now (a start drops it), under a line naming the
  // worker and its process: two processes of one worker have the same relay user and count
  // their clients from 1 alike.
  void keepLog() {
    if (processes == 0) return;
    log.push_back("# worker " + name + " process " + std::to_string(processes));
    for (auto& line : harness->logLines()) log.push_back(std::move(line));
  }

  std::string name;
  std::filesystem::path root;
  int processes = 0;
  std::vector<std::string> log;  // of every process before the running one
  std::unique_ptr<BgWorkerHarness> harness;
  int64_t channelDbid = -1;
  std::string me;
  size_t seen = 0;
  int64_t nextId = 1000;
  std::map<int64_t, bool> answers;       // send id -> counted
  std::map<int64_t, std::string> texts;  // send id -> text
  std::map<std::string, int> shown;
};

class FaultWorkers : public ::testing::TestWithParam<uint64_t> {
 protected:
  FaultWorkers() {
    vornel_test::qtApp();
    char tmpl[] = "/tmp/vornel-faultw-XXXXXX";
    base = ::mkdtemp(tmpl);
  }
  ~FaultWorkers() override {
    // The workers' log of a failed run, for whoever looks into it.
    const char* folder = std::getenv("VORNEL_FAULT_LOG_DIR");
    if (folder && HasFailure()) {
      std::ofstream out(std::filesystem::path(folder) /
                        ("seed-" + std::to_string(GetParam()) + "-workers.log"));
      out << vornel_test::streamNotesOf(relays);
      for (auto& w : workers) {
        w->keepLog();
        for (const auto& line : w->log) out << line << "\n";
      }
    }
    workers.clear();
    relays.clear();
    std::filesystem::remove_all(base);
  }

  void pause(std::chrono::milliseconds span) {
    vornel_test::spinUntil([] { return false; }, span);
  }

  // Commands go through the worker programs' ports.
  vornel_test::ChannelJoin joinThroughPorts() {
    vornel_test::ChannelJoin how;
    how.ask = [this](size_t worker, const IsoCmd& cmd, const std::string& resultClass) {
      workers[worker]->harness->send(cmd);
      return workers[worker]->harness->awaitMessage(resultClass.c_str(), cmd.id);
    };
    how.tell = [this](size_t worker, const IsoCmd& cmd) { workers[worker]->harness->send(cmd); };
    how.awaitUI = [this](size_t worker, const std::string& cls) -> std::optional<vessa::Map> {
      BgWorkerHarness& harness = *workers[worker]->harness;
      if (!harness.waitUntil([&] { return !harness.receivedOf(cls.c_str()).empty(); }))
        return std::nullopt;
      return harness.receivedOf(cls.c_str()).back();
    };
    return how;
  }

  std::filesystem::path base;
  vornel_test::TestRelayServer shareRelay;
  std::vector<std::unique_ptr<vornel_test::TestRelayServer>> relays;
  std::vector<std::shared_ptr<RelayFaultScript>> faults;
  std::vector<std::unique_ptr<Worker>> workers;
};

TEST_P(FaultWorkers, KilledWorkersAndFaultyRelaysLoseNothingAndShowNothingTwice) {
  const uint64_t seed = GetParam();
  const auto config = vornel_test::faultConfigOf(seed);
  std::mt19937_64 rng(vornel_test::mixSeed(seed));
  std::map<std::string, int> fired;
  RelayFaultRates rates;
  for (double& c : rates.chance) c = 0.08;
  rates[RelayFault::endStreamAfterHeaders] = 0;  // these seeds keep the faults they had
  std::vector<int> ports;
  for (int i = 0; i < config.relays; ++i) {
    relays.push_back(std::make_unique<vornel_test::TestRelayServer>(
        vornel_test::TestRelayOptions{"127.0.0.1", 0, std::nullopt, kToken}));
    faults.push_back(std::make_shared<RelayFaultScript>(vornel_test::mixSeed(seed + i), rates));
    faults.back()->setEnabled(false);
    relays.back()->service().setFaults(faults.back());
    ports.push_back(relays.back()->port());
  }
  // The first worker creates the channel and shares it; the others join by the invite code.
  auto channel = ChannelData::blank({.name = "Harbour"});
  std::string code = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
  for (char& c : code)
    if (c == 'x') c = "0123456789abcdef"[rng() % 16];
  for (int i = 0; i < config.workers; ++i)
    workers.push_back(std::make_unique<Worker>(base, std::string(1, char('a' + i))));
  for (auto& w : workers) {
    w->clearFirstRunSeed();
    w->start(false, shareRelay.target());
  }
  vornel_test::JoinedChannel joined;
  ASSERT_NO_THROW(joined = vornel_test::createAndJoin(joinThroughPorts(), workers.size(), ports,
                                                      kToken, config.mode, *channel, code))
      << "seed " << seed;
  for (size_t i = 0; i < workers.size(); ++i) {
    workers[i]->channelDbid = joined.channelDbids[i];
    workers[i]->me = joined.members[i];
    workers[i]->showChannel();
  }
  // Joined: each worker is known to every relay of the pool before the faults begin.
  ASSERT_TRUE(vornel_test::spinUntil(
      [&] {
        for (auto& w : workers) {
          std::set<int64_t> synced;
          for (const auto& m : w->harness->receivedOf("UIRelaySyncDoneCmd"))
            synced.insert(UIRelaySyncDoneCmd::fromMap(m).relayDbid);
          if (synced.size() < relays.size()) return false;
        }
        return true;
      },
      60s))
      << "seed " << seed;
  for (auto& f : faults) f->setEnabled(true);

  for (int round = 0; round < 14; ++round) {
    for (auto& w : workers) w->collect();
    if (rng() % 5 == 0) {
      Worker& w = *workers[rng() % workers.size()];
      w.harness->kill();
      w.start(true, shareRelay.target());
      ++fired["killWorker"];
    }
    const size_t r = rng() % relays.size();
    if (rng() % 6 == 0) {
      relays[r]->restart();
      ++fired["restartRelay"];
    } else if (rng() % 6 == 0) {
      relays[r]->service().endStreams();
      ++fired["endStreams"];
    }
    for (int s = int(rng() % 3); s > 0; --s) {
      Worker& w = *workers[rng() % workers.size()];
      std::ostringstream text;
      text << "word " << w.name << " " << std::hex << rng();
      const int64_t id = ++w.nextId;
      w.texts[id] = text.str();
      MsgData msg(text.str(), MsgType::text, w.me);
      w.harness->send(SendMsgCmd(id, SendMsgData(w.channelDbid, msg.toMap())));
    }
    pause(std::chrono::milliseconds(100 + rng() % 600));
  }

  for (auto& f : faults) f->setEnabled(false);
  // Settled: every counted text is in each other worker's store, read through its pages: the
  // newest page holds the last 20 messages whatever the command asks, so the older ones come
  // page by page from the worker's own cursor until a page comes back empty.
  auto storedAt = [&](Worker& to) {
    std::map<std::string, int> stored;
    auto count = [&](const iso::MapList& list) {
      for (const auto& m : list) {
        const MsgData msg = MsgDataUI::fromMap(m).msgData;
        if (msg.type() == MsgType::text) ++stored[msg.content()];
      }
      return !list.empty();
    };
    int64_t id = ++to.nextId;
    to.harness->send(GetRecentMessagesCmd(id, to.channelDbid, 20));
    auto page = to.harness->awaitMessage("GetRecentMessagesResult", id);
    if (!page || !count(GetRecentMessagesResult::fromMap(*page).msgList)) return stored;
    do {
      id = ++to.nextId;
      to.harness->send(GetPrevMessagesCmd(id, to.channelDbid, 250, 0));
      page = to.harness->awaitMessage("GetPrevMessagesResult", id);
    } while (page && count(GetPrevMessagesResult::fromMap(*page).msgList));
    return stored;
  };
  auto counted = [&](Worker& from, int64_t sendId) {
    auto a = from.answers.find(sendId);
    return a != from.answers.end() && a->second;
  };
  // Answers still on their way come in first.
  vornel_test::spinUntil(
      [&] {
        for (auto& w : workers) {
          w->collect();
          for (const auto& [id, text] : w->texts)
            if (!w->answers.count(id)) return false;
        }
        return true;
      },
      30s);
  const bool settled = vornel_test::spinUntil(
      [&] {
        for (auto& to : workers) {
          const auto stored = storedAt(*to);
          for (auto& from : workers) {
            if (from == to) continue;
            for (const auto& [id, text] : from->texts)
              if (counted(*from, id) && !stored.count(text)) return false;
          }
        }
        return true;
      },
      120s);
  EXPECT_TRUE(settled) << "seed " << seed;
  pause(1s);

  int checked = 0;
  for (auto& receiver : workers) {
    Worker& to = *receiver;
    to.collect();
    auto stored = storedAt(to);
    for (auto& from : workers) {
      if (from == receiver) continue;
      for (const auto& [sendId, text] : from->texts) {
        const int times = stored.count(text) ? stored[text] : 0;
        if (counted(*from, sendId)) {
          ++checked;
          EXPECT_EQ(times, 1) << text << " (send " << sendId << ") at " << to.name << ", seed "
                              << seed;
        } else {
          EXPECT_LE(times, 1) << text << " at " << to.name << ", seed " << seed;
        }
        EXPECT_LE(to.shown.count(text) ? to.shown[text] : 0, 1)
            << text << " shown twice at " << to.name << ", seed " << seed;
      }
    }
  }
  // No relay, the share relay included, learned the channel uuid, the invite code or a text.
  for (size_t i = 0; i <= relays.size(); ++i) {
    const std::string bytes =
        (i < relays.size() ? relays[i]->service() : shareRelay.service()).receivedBytes();
    EXPECT_EQ(bytes.find(channel->uuid), std::string::npos) << "seed " << seed;
    EXPECT_EQ(bytes.find(code), std::string::npos) << "seed " << seed;
    for (auto& w : workers)
      for (const auto& [sendId, text] : w->texts)
        EXPECT_EQ(bytes.find(text), std::string::npos) << text << ", seed " << seed;
    if (i == relays.size()) continue;
    for (size_t k = 0; k < vornel_test::kRelayFaultKinds; ++k)
      fired[vornel_test::relayFaultName(RelayFault(k))] += faults[i]->firedCount(RelayFault(k));
  }
  EXPECT_GT(checked, 0) << "seed " << seed;
  // A group seed is kept for its killed worker among three.
  if (workers.size() == 3) {
    EXPECT_GT(fired["killWorker"], 0) << "seed " << seed;
  }
  std::cout << "[fault workers] seed=" << seed << " workers=" << workers.size()
            << " messages=" << checked << " faults:";
  for (const auto& [name, count] : fired)
    if (count) std::cout << " " << name << "=" << count;
  std::cout << std::endl;
}

// 3 to 8 have two workers, 10 is a group of three (mirror pool).
INSTANTIATE_TEST_SUITE_P(RealProcesses, FaultWorkers, ::testing::Values(3, 4, 5, 6, 8, 10));

}  // namespace
