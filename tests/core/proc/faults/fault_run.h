// Two or three background workers' actions in this process, each on its own data folder and
// store root, one chat space between them on a pool of test relays (single, mirror or failover),
// made by the first through its commands and joined by the others by its invite code, driven
// through a run of sends, reactions and faults that a seed decides: the relays drop, delay,
// duplicate and reorder messages and acknowledgements, end streams and refuse calls; relays
// are stopped and restarted on their store; a worker's actions are closed and made again on
// their folder. Then the faults stop, the workers settle and the run checks the promise:
//
//   - every message whose sender was told it was sent or queued is in each other worker's store
//     exactly once, and reached each other worker's UI at most once;
//   - every text message that a relay kept is in every other member's store;
//   - every reaction that was queued is in every other member's reaction store;
//   - every file whose upload was cut off and then retried is stored once at every other member;
//   - no queue is left holding work (inbound, outbound, retry, durable outgoing copies);
//   - no relay (the share relay included) received the channel uuid, the invite code or a
//     message text;
//   - once the workers are closed, none of their relay connections stays alive.
//
// Timers run on a virtual clock that the run moves while it turns the event loop; the network
// and the crypto pool run in real time beside it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/data/records/relay_mode.h"

namespace vornel_test {

struct FaultRunConfig {
  uint64_t seed = 1;
  RelayMode mode = RelayMode::single;
  int relays = 1;
  // The members of the chat space: 2, or 3 for a group.
  int workers = 2;
  // Rounds of sends and faults before the run settles.
  int rounds = 24;
  // Whether a worker's actions may be closed and made again.
  bool restartWorkers = true;
  // Whether a worker may sleep and wake.
  bool suspendWorkers = true;
  // Whether the sides also react to messages (reactions are checked like messages).
  bool reactions = true;
  // Whether a relay may also end a stream between the headers that announce retained
  // messages and the first of them. Its chance comes from a draw of its own, so a seed's other
  // faults stay as they were; fresh seeds only (the CI set and the kept seeds run without it).
  bool endStreamsAfterHeaders = false;
  // Whether a relay may restart empty: it numbers its messages from 1 again and drops what its
  // recipients asked to acknowledge (what may not have arrived it keeps, renumbered), while every worker runs or
  // while one is closed (the others send meanwhile). Drawn apart as well; fresh seeds only.
  bool restartRelaysEmpty = false;
  // Whether one side sends a file whose upload the relays cut off (they stop mid-upload) and
  // retries it until it goes: each such file reaches every other member exactly once. Drawn
  // apart ("attachmentUploadCut", "attachmentRetried").
  bool attachmentRetries = true;
  // Whether a member may clear the chat space for everyone among the messages (what was sent
  // before the clear may go, what is sent after it must stay, and no clear is applied twice).
  // Drawn apart; fresh seeds only.
  bool clearsForEveryone = false;
  // Whether a worker may be killed at a random moment (closed without its suspend, while its
  // sends are on their way) and made again on its folder: nothing its sender was told went is
  // lost. Drawn apart; fresh seeds only.
  bool killWorkers = false;
};

struct FaultRunReport {
  uint64_t seed = 0;
  std::string config;
  // How many workers took part.
  int workers = 0;
  // What went wrong; empty when the run kept the promise.
  std::vector<std::string> problems;
  int messagesChecked = 0;
  int reactionsChecked = 0;
  // Every reaction the run sent, answered or not.
  int reactionsSent = 0;
  // Fault name -> how often it happened (the relays' faults and the run's own).
  std::map<std::string, int> faults;

  bool passed() const { return problems.empty(); }
  // "seed=... mode=... messages=... faults: ..." and the problems, one a line.
  std::string summary() const;
};

// The pool mode, relay count and members of a seed: single on one relay, mirror or failover
// (the priority mode) on two or three, in turn; every third block of three seeds (one of each
// mode) is a group of three workers, the others have two. Seeds from
// `kFaultSeedsWithStreamEndsAfterHeaders` on also end streams after their headers.
// Seeds from `kFaultSeedsWithEmptyRelayRestarts` on also restart relays empty, and from
// `kFaultSeedsWithClearsAndKills` on also clear for everyone and kill workers.
inline constexpr uint64_t kFaultSeedsWithStreamEndsAfterHeaders = 1'000'000;
inline constexpr uint64_t kFaultSeedsWithEmptyRelayRestarts = 2'000'000;
// Seeds from here on also clear for everyone and kill workers.
inline constexpr uint64_t kFaultSeedsWithClearsAndKills = 3'000'000;
FaultRunConfig faultConfigOf(uint64_t seed);

FaultRunReport runFaultSeed(const FaultRunConfig& config);

// Two workers on one relay, without random faults: texts and reactions both ways, the relay
// replays all of them once more (it loses their acknowledgements, then ends its streams), it
// restarts empty and both send again under reused numbers, then it restarts empty while one
// worker is closed and the other sends. The run's promise is checked as ever, and also that
// the replayed copies were dropped as stored ("duplicate relay message already stored") and
// that the reused numbers were noticed ("relay sequence reused", "started its numbering over").
FaultRunReport runRelayStartsOverRun();

}  // namespace vornel_test
