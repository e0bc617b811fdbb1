// Two or three workers' actions under seeded faults keep their promise: nothing sent is lost,
// nothing is stored or shown twice, the queues drain and the relays learn no secret. The CI set
// runs in shards (ctest runs them side by side); each shard's seeds make every fault happen.
//
//   VORNEL_FAULT_SEED=<n>          replays one seed (FaultReplay.OneSeed)
//   VORNEL_SOAK_SECONDS=<s>        runs seeds until the time is up (FaultSoak.UntilTimeIsUp),
//   VORNEL_SOAK_FIRST=<n>          from this seed on (default: from the clock)
#include "tests/core/proc/faults/fault_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/relay/relay_fault_script.h"

namespace {

using vornel_test::faultConfigOf;
using vornel_test::FaultRunReport;
using vornel_test::runFaultSeed;

constexpr int kShards = 16;
constexpr uint64_t kSeedsPerShard = 12;

std::optional<uint64_t> envNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

FaultRunReport runAndPrint(const vornel_test::FaultRunConfig& config) {
  FaultRunReport report = runFaultSeed(config);
  std::cout << (report.passed() ? "[fault run] " : "[fault run FAILED] ") << report.summary()
            << std::endl;
  return report;
}

// Seeds that once broke the promise, each with the fault it showed, replayed as they failed:
// with the members they failed with, whatever the seed's configuration became since. They run
// in every build (the sanitizer's too) and the shards leave them out.
struct KeptSeed {
  uint64_t seed;
  int workers;
  const char* fault;
  // Whether its relays also ended streams after their headers when it failed.
  bool endStreamsAfterHeaders = false;
  // Whether it failed with clears for everyone and killed workers in its mix.
  bool clearsAndKills = false;
};
constexpr KeptSeed kKeptSeeds[] = {
    {13, 2, "a reaction queued while no relay was up was dropped (mirror pool, relay restarts)"},
    {15, 2, "a reaction queued while no relay was up was dropped (single relay, worker restart)"},
    {16, 2, "a reaction queued while no relay was up was dropped (mirror pool, dropped acks)"},
    {3189010006, 2,
     "a reaction that waited for a relay was checked before it arrived (mirror pool, worker "
     "restarts)"},
    {9100040444, 2,
     "a relay that dropped during a sleep's close was reconnected while the worker slept, so the "
     "wake left the failover pool's other relays down and what they kept never arrived"},
    {3120450303, 2,
     "a message processed while its relay counted as released kept its number in the replay "
     "window without whose it was, so after the relay numbered afresh another message under "
     "that number was skipped as already seen (single relay, relay restarts empty)",
     true},
    {3000309, 2,
     "a reaction answered as queued was in memory alone until its send encrypted it, so a "
     "worker killed before that lost it",
     false, true},
    {3010328, 2,
     "a reaction answered as queued was lost with its worker, killed before the send encrypted "
     "it",
     false, true},
};

vornel_test::FaultRunConfig keptConfig(const KeptSeed& kept) {
  auto config = faultConfigOf(kept.seed);
  config.workers = kept.workers;
  config.endStreamsAfterHeaders = kept.endStreamsAfterHeaders;
  // Kept before files were cut off mid-upload (and most before clears for everyone and killed
  // workers): replayed without those.
  config.attachmentRetries = false;
  config.clearsForEveryone = kept.clearsAndKills;
  config.killWorkers = kept.clearsAndKills;
  return config;
}

bool isKept(uint64_t seed) {
  for (const auto& kept : kKeptSeeds)
    if (kept.seed == seed) return true;
  return false;
}

// A kept seed replays as it was kept.
vornel_test::FaultRunConfig replayConfig(uint64_t seed) {
  for (const auto& kept : kKeptSeeds)
    if (kept.seed == seed) return keptConfig(kept);
  return faultConfigOf(seed);
}

class FaultSeeds : public ::testing::TestWithParam<int> {};

// Names of the fault kinds that have not fired yet.
std::vector<std::string> faultsNotFired(std::map<std::string, int>& fired) {
  std::vector<std::string> missing;
  for (size_t k = 0; k < vornel_test::kRelayFaultKinds; ++k) {
    // The CI seeds never end a stream after its headers (fresh seeds do).
    if (vornel_test::RelayFault(k) == vornel_test::RelayFault::endStreamAfterHeaders) continue;
    const char* name = vornel_test::relayFaultName(vornel_test::RelayFault(k));
    if (fired[name] == 0) missing.push_back(name);
  }
  for (const char* name : {"killRelay", "restartRelay", "endStreams", "restartWorker",
                           "suspendWorker", "attachmentRetried"})
    if (fired[name] == 0) missing.push_back(name);
  return missing;
}

TEST_P(FaultSeeds, EverySentMessageArrivesOnceUnderEveryFault) {
  std::map<std::string, int> fired;
  int groupRuns = 0;
  // Which calls reach a relay depends on thread timing, so a fault kind with few chances (a
  // stream batch to reorder) can miss a shard's seeds; the shard then runs further seeds of
  // its own until every kind has fired, a bounded number.
  constexpr uint64_t kExtraSeeds = 12;
  for (uint64_t i = 0; i < kSeedsPerShard + kExtraSeeds; ++i) {
    if (i >= kSeedsPerShard && faultsNotFired(fired).empty() && groupRuns > 0) break;
    const uint64_t seed = i < kSeedsPerShard
                              ? 1 + uint64_t(GetParam()) * kSeedsPerShard + i
                              : 100000 + uint64_t(GetParam()) * kExtraSeeds + (i - kSeedsPerShard);
    if (isKept(seed)) continue;
    // One run per seed: a seed that breaks the promise fails the shard and prints its seed.
    const FaultRunReport report = runAndPrint(faultConfigOf(seed));
    EXPECT_TRUE(report.passed()) << "seed " << seed
                                 << " failed; replay it with VORNEL_FAULT_SEED=" << seed << "\n"
                                 << report.summary();
    EXPECT_GT(report.messagesChecked, 0) << "seed " << seed;
    for (const auto& [name, count] : report.faults) fired[name] += count;
    if (report.workers == 3) ++groupRuns;
  }
  for (const auto& name : faultsNotFired(fired))
    ADD_FAILURE() << name << " never happened in this shard";
  EXPECT_GT(groupRuns, 0) << "no group of three workers ran in this shard";
}

INSTANTIATE_TEST_SUITE_P(InProcess, FaultSeeds, ::testing::Range(0, kShards));

TEST(FaultKeptSeeds, EachKeepsThePromise) {
  int reactionsChecked = 0;
  for (const auto& kept : kKeptSeeds) {
    const FaultRunReport report = runAndPrint(keptConfig(kept));
    EXPECT_TRUE(report.passed()) << "once: " << kept.fault << "\n" << report.summary();
    // Each still reacts; a reaction whose worker was killed before it was safe was never
    // answered, so a seed may check none.
    EXPECT_GT(report.reactionsSent, 0) << "seed " << kept.seed;
    reactionsChecked += report.reactionsChecked;
  }
  EXPECT_GT(reactionsChecked, 0);
}

// A relay that restarts empty numbers its messages from 1 again: each message and reaction
// sent after it is new, though its number names a stored one; a replayed copy is still dropped.
TEST(FaultRelayStartsOver, EveryMessageAndReactionArrivesOnceUnderReusedNumbers) {
  FaultRunReport report = vornel_test::runRelayStartsOverRun();
  std::cout << (report.passed() ? "[fault run] " : "[fault run FAILED] ") << report.summary()
            << std::endl;
  EXPECT_TRUE(report.passed()) << report.summary();
  EXPECT_GT(report.messagesChecked, 0);
  EXPECT_GT(report.reactionsChecked, 0);
  EXPECT_EQ(report.faults["restartRelayEmpty"], 2);
}

TEST(FaultReplay, OneSeed) {
  const auto seed = envNumber("VORNEL_FAULT_SEED");
  if (!seed) GTEST_SKIP() << "set VORNEL_FAULT_SEED to replay a seed";
  const FaultRunReport report = runAndPrint(replayConfig(*seed));
  EXPECT_TRUE(report.passed()) << report.summary();
}

// The kinds a soak must see happen (scripts/soak fails a soak in which one never did): each
// a fault name of the runs' reports, printed with its count on the soak's summary line.
constexpr const char* kSoakKinds[] = {
    "restartRelayEmpty",
    "clearForEveryone",
    "killWorker",
    "attachmentRetried",
};

TEST(FaultSoak, UntilTimeIsUp) {
  const auto seconds = envNumber("VORNEL_SOAK_SECONDS");
  if (!seconds) GTEST_SKIP() << "set VORNEL_SOAK_SECONDS to soak";
  const uint64_t first =
      envNumber("VORNEL_SOAK_FIRST")
          .value_or(uint64_t(std::chrono::system_clock::now().time_since_epoch() /
                             std::chrono::seconds(1)) *
                    1000);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
  int seeds = 0;
  int messages = 0;
  int reactions = 0;
  std::map<std::string, int> kinds;
  for (const char* kind : kSoakKinds) kinds[kind] = 0;
  std::string failing;
  for (uint64_t seed = first; std::chrono::steady_clock::now() < until; ++seed) {
    const FaultRunReport report = runAndPrint(faultConfigOf(seed));
    ++seeds;
    messages += report.messagesChecked;
    reactions += report.reactionsChecked;
    for (auto& [kind, count] : kinds)
      if (auto it = report.faults.find(kind); it != report.faults.end()) count += it->second;
    if (!report.passed()) failing += " " + std::to_string(seed);
  }
  std::cout << "[soak] seeds=" << seeds << " messages=" << messages << " reactions=" << reactions
            << " kinds:";
  for (const auto& [kind, count] : kinds) std::cout << " " << kind << "=" << count;
  std::cout << " failing seeds:" << (failing.empty() ? " none" : failing) << std::endl;
  EXPECT_TRUE(failing.empty()) << "failing seeds:" << failing;
}

}  // namespace
