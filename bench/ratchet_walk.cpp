// The longest walk one inbound message may cost: a receiving state made from the root (a new
// member) stepped to the largest allowed counter, for each kdf hash, the way the background
// worker runs it (in slices on its event loop). The baseline is the same number of bare
// hashes of the same input size, measured in this run.
//
// Prints the walk's time, the longest time it held the event loop, and their ratios to the
// targets (2 s for the walk, 50 ms for one hold).
#include <sodium.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/data/records/zaq_data.h"
#include "core/zaq/cipher_constants.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kChannel = "5b0c2f4e-8d1a-4c3b-9e7f-1a2b3c4d5e6f";
const std::string kSender = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
constexpr double kWalkTargetSeconds = 2.0;
constexpr double kHoldTargetMs = 50.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Walk {
  double seconds = 0;
  double longestHoldMs = 0;
};

// The walk on the event loop, with a zero-delay timer noting the gaps between its turns.
Walk timedWalk(const ZAQData& zaq) {
  auto state = RatchetEngine::initializeFromRoot(
      zaq, kChannel, ZaqKeySchedule::deriveRootKey(&zaq, kChannel), kSender);
  RatchetWalkBudget budget(RatchetEngine::kMaxWalkSteps);
  Walk walk;
  auto lastTurn = Clock::now();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    walk.longestHoldMs = std::max(
        walk.longestHoldMs, std::chrono::duration<double, std::milli>(now - lastTurn).count());
    lastTurn = now;
  });
  ticker.start(0);
  const auto start = Clock::now();
  lastTurn = start;
  QCoro::waitFor(
      RatchetEngine::advanceReceivingInSlices(zaq, RatchetEngine::kMaxWalkSteps, state, budget));
  walk.seconds = secondsSince(start);
  const auto end = Clock::now();
  walk.longestHoldMs = std::max(walk.longestHoldMs,
                                std::chrono::duration<double, std::milli>(end - lastTurn).count());
  if (state->lastReceivedCounter != RatchetEngine::kMaxWalkSteps) std::abort();
  return walk;
}

// One bare hash per step, of a chain key and a label of the walk's size.
double baselineSeconds(const ZAQData& zaq) {
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  vessa::Bytes key(32, 1);
  const auto start = Clock::now();
  for (int64_t i = 0; i < RatchetEngine::kMaxWalkSteps; ++i)
    key = RatchetEngine::kdf(fn, key, "next|" + kChannel);
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (sodium_init() < 0) return 1;
  std::printf("walk of %lld steps from a state made at the root, in slices of %lld\n",
              static_cast<long long>(RatchetEngine::kMaxWalkSteps),
              static_cast<long long>(RatchetEngine::kWalkSliceSteps));
  std::printf("%-12s %10s %12s %14s %12s\n", "kdf", "walk s", "baseline s", "walk/baseline",
              "hold ms");
  double worstWalk = 0;
  double worstHold = 0;
  for (int kdf = 1; kdf <= 4; ++kdf) {
    const ZAQData zaq(5, 1, ZAQDataOptions{.kdfFunction = kdf, .ratchetFrequency = 0});
    const Walk walk = timedWalk(zaq);
    const double baseline = baselineSeconds(zaq);
    std::printf("%-12s %10.3f %12.3f %14.2f %12.1f\n",
                zaqKdfFunctionName(zaqKdfFunctionFromInt(kdf)).c_str(), walk.seconds, baseline,
                walk.seconds / baseline, walk.longestHoldMs);
    worstWalk = std::max(worstWalk, walk.seconds);
    worstHold = std::max(worstHold, walk.longestHoldMs);
  }
  std::printf("ratio longest walk / %.0f s: %.3f (target <= 1)\n", kWalkTargetSeconds,
              worstWalk / kWalkTargetSeconds);
  std::printf("ratio longest event-loop hold / %.0f ms: %.3f (target <= 1)\n", kHoldTargetMs,
              worstHold / kHoldTargetMs);
  return 0;
}
